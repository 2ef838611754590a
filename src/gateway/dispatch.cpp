#include "gateway/dispatch.hpp"

#include "gateway/core_response.hpp"

#include <boost/json.hpp>

#include <chrono>

#include "helpers/format.hpp"
#include "json/lookup.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "messaging/gzip.hpp"
#include "messaging/subject.hpp"

namespace apigw::gateway {
namespace {

constexpr std::size_t kGzipThreshold = 1024;

void LogErrorReplyLost(const Error& err) { log::Error("Failed to write JSON error response: %v", err); }

void WriteErrorBody(http::Response& w, int status, const ds::ErrorMsg& e) {
  w.SetStatus(status);
  if (!w.GetHeader("Content-Type")) w.SetHeader("Content-Type", "application/json");
  w.SetBody(ds::ToJSON(e));
}

}  // namespace

void apiError(http::Response& w, int status, std::string_view message, std::string_view traceId) {
  ds::ErrorMsg e;
  e.TraceID = traceId;
  e.ErrorMsg = message;
  e.ErrorCode = status;
  WriteErrorBody(w, status, e);
  w.SetWriteFailed(LogErrorReplyLost);
}

void LogReplyLost(const Error& err) { log::Warning("failed to write response, %v", err); }

void Respond(http::Response& w, ds::ErrorMsg e) {
  // The core is expected to send a valid status; anything else is our failure to relay.
  const int status = e.ErrorCode >= 100 && e.ErrorCode <= 599 ? static_cast<int>(e.ErrorCode) : 500;
  e.ErrorCode = 0;
  e.Data.clear();
  WriteErrorBody(w, status, e);
  w.SetWriteFailed(LogReplyLost);
}

boost::asio::awaitable<Result<std::string>> fetch(Dispatch d, http::Response& w, std::string_view subject,
                                                  Duration timeout, const ds::RequestParams& p) {
  const std::string traceId = p.traceId.value_or("");
  bool gzip_ok = false;
  if (auto it = p.headers.find("Accept-Encoding"); it != p.headers.end() && !it->second.empty())
    gzip_ok = it->second.front().find("gzip") != std::string::npos;

  log::Debug("%s dispatch to: %s", traceId, subject);
  const auto start = std::chrono::steady_clock::now();
  struct StatOnExit {
    APIInfo& stats;
    std::chrono::steady_clock::time_point start;
    std::string_view subject;
    ~StatOnExit() { stats.stat(start, subject); }
  } stat_on_exit{d.stats, start, subject};

  w.SetHeader("Content-Type", "application/json");
  std::string reply = messaging::ReplyAddress{}.Generate("kernos", "");

  auto fail = [&](const Error& err) {
    log::Error("%s nats request failed %s %v", traceId, subject, err);
    ds::ErrorMsg e;
    e.TraceID = traceId;
    e.ErrorMsg = err.message();
    e.ErrorCode = 500;
    Respond(w, std::move(e));
    return Fail(err);
  };

  // Named locals: temporaries must not live across the co_await (g++ 12).
  std::string payload = ds::ToJSON(p);
  std::string subject_text(subject);
  auto op = d.nc.RequestMsgAsync(std::move(subject_text), std::move(payload), reply, timeout);
  Result<messaging::Msg> msg = co_await std::move(op);
  if (!msg) co_return fail(msg.error());

  std::string_view data = msg->Data;
  std::string inflated;
  if (messaging::isGzipped(data)) {
    auto out = messaging::gunzipData(data);
    if (!out) co_return fail(Errorf("gzip decompress reply on subject %s: %w", reply, out.error()));
    inflated = std::move(*out);
    data = inflated;
  }
  boost::json::value parsed;
  if (!data.empty()) {
    auto v = json::Parse(data);
    if (!v) co_return fail(v.error());
    parsed = std::move(*v);
  }
  auto resp = DecodeResponse(parsed);
  if (!resp) co_return fail(resp.error());

  if (resp->Error && (!resp->Error->ErrorMsg.empty() || resp->Error->ErrorCode != 0)) {
    Error err(resp->Error->ErrorMsg);
    Respond(w, std::move(*resp->Error));
    co_return Fail(std::move(err));
  }

  std::string body;
  if (resp->RespData) {
    if (resp->Format == "prom") {
      w.SetHeader("Content-Type", "text/plain");
      if (resp->RespData->is_string()) {
        body = std::string(resp->RespData->as_string());
      } else {
        json::Writer jw(body);
        jw.Value(*resp->RespData);
      }
    } else {
      json::Writer jw(body);
      if (!jw.Value(*resp->RespData)) {
        log::Error("%s could not encode the reply of %s: %v", traceId, subject, jw.error());
        w.SetStatus(500);
        co_return Fail(jw.error());
      }
      if (resp->Count) w.SetHeader("X-Query-Count", std::to_string(*resp->Count));
    }
  }

  if (gzip_ok && body.size() > kGzipThreshold) {
    auto packed = messaging::gzipData(body);
    if (!packed) co_return Fail(packed.error());
    w.SetHeader("Content-Encoding", "gzip");
    w.AddHeader("Vary", "Accept-Encoding");
    body = std::move(*packed);
  }
  co_return body;
}

}  // namespace apigw::gateway
