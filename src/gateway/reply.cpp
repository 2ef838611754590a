/*
 * Turns refusals, core replies and invalidation results into status, headers and body on the
 * response. Both error writers end in WriteErrorBody, but apiError leaves errorCode in the record
 * while Respond takes it out. A refusal reaches one or the other by its variant type;
 * WriteCoreReply hands failed calls and the core's own errors to Respond. The callbacks given to
 * SetWriteFailed log a reply that could not be written.
 */
#include "gateway/reply.hpp"

#include <string>

#include "json/codec.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "messaging/gzip.hpp"

namespace apigw::gateway {
namespace {

constexpr std::size_t kGzipThreshold = 1024;
// A failed call to the core is our failure to relay, whatever its cause.
constexpr int kCallFailedStatus = 500;

void LogErrorReplyLost(const Error& err) { log::Error("Failed to write JSON error response: %v", err); }

void WriteErrorBody(http::Response& w, int status, const ds::ErrorMsg& e) {
  w.SetStatus(status);
  // A type the caller has already set stays, as when WriteCoreReply sets one before it calls
  // Respond.
  if (!w.GetHeader("Content-Type")) w.SetHeader("Content-Type", "application/json");
  w.SetBody(ds::ToJSON(e));
}

bool AcceptsGzip(const ds::RequestParams& p) {
  // Only the first Accept-Encoding line counts.
  const ds::HeaderList::Entry* e = p.headers.Find("Accept-Encoding");
  return e != nullptr && !e->values.empty() && e->values.front().find("gzip") != std::string_view::npos;
}

}  // namespace

void apiError(http::Response& w, int status, std::string_view message, std::string_view traceId) {
  ds::ErrorMsg e;
  e.traceId = traceId;
  e.errorMsg = message;
  e.errorCode = status;
  WriteErrorBody(w, status, e);
  w.SetWriteFailed(LogErrorReplyLost);
}

void apiError(http::Response& w, const Error& err) { apiError(w, HttpStatus(err.Kind()), err.Message()); }

void LogReplyLost(const Error& err) { log::Warning("failed to write response, %v", err); }

void Respond(http::Response& w, ds::ErrorMsg e) {
  // The core is expected to send a valid status; anything else is our failure to relay.
  const int status = e.errorCode >= 100 && e.errorCode <= 599 ? static_cast<int>(e.errorCode) : 500;
  // Cleared only after the status is taken from it: 404 is sent as 404, while 0 or 700 becomes
  // 500.
  e.errorCode = 0;
  e.data.clear();
  WriteErrorBody(w, status, e);
  w.SetWriteFailed(LogReplyLost);
}

void WriteRefusal(http::Response& w, Refusal refusal) {
  if (auto* err = std::get_if<Error>(&refusal)) apiError(w, *err);
  else Respond(w, std::move(std::get<ds::ErrorMsg>(refusal)));
}

void WriteStatusOnly(http::Response& w, int status) { w.SetStatus(status); }

// Success sets no write-failure callback here; Endpoint has set one beforehand if the route asks
// for it.
void WriteCoreReply(http::Response& w, Result<CoreReply> reply, const ds::RequestParams& p, std::string_view subject,
                    Success success) {
  w.SetHeader("Content-Type", "application/json");
  const std::string_view traceId = p.traceId ? std::string_view(*p.traceId) : std::string_view();
  if (!reply) {
    ds::ErrorMsg e;
    e.traceId = traceId;
    e.errorMsg = reply.error().Message();
    // Respond turns this into the HTTP status and then drops it from the record.
    e.errorCode = kCallFailedStatus;
    Respond(w, std::move(e));
    return;
  }
  if (reply->error) {
    Respond(w, std::move(*reply->error));
    return;
  }

  // A reference to the response's own buffer, so the writers below fill it in place; null data
  // leaves it empty.
  std::string& body = w.Body();
  body.clear();
  if (!reply->respData.is_null()) {
    if (reply->format == "prom") {
      w.SetHeader("Content-Type", "text/plain");
      if (reply->respData.is_string()) {
        body.assign(reply->respData.as_string());
      } else {
        json::Writer jw(body);
        jw.Value(reply->respData);
      }
    } else {
      json::Writer jw(body);
      if (!jw.Value(reply->respData)) {
        log::Error("%s could not encode the reply of %s: %v", traceId, subject, jw.Failure());
        // Drops whatever the writer appended before it failed.
        body.clear();
        w.SetStatus(500);
        return;
      }
      if (reply->count) w.SetHeader("X-Query-Count", std::to_string(*reply->count));
    }
  }

  // Strictly greater: 1024 bytes go out plain, 1025 are compressed.
  if (AcceptsGzip(p) && body.size() > kGzipThreshold) {
    auto packed = messaging::gzipData(body);
    if (!packed) {
      body.clear();
      return;
    }
    w.SetHeader("Content-Encoding", "gzip");
    // Tells caches that the reply depends on the request's Accept-Encoding.
    w.AddHeader("Vary", "Accept-Encoding");
    body = std::move(*packed);
  }
  w.SetStatus(success.status);
  // Emptied only after encoding, so JSON data that cannot be encoded gives 500 even where success
  // carries no body.
  if (!success.withBody) body.clear();
}

void WriteBasicInvalidation(http::Response& w, const invalidation::FanOutResult& result) {
  if (result.err) {
    apiError(w, result.status, result.err->Message());
    return;
  }
  auto body = json::TryMarshal(result.response);
  if (!body) log::Error("Error marshaling JSON: %v", body.error());
  w.SetStatus(result.status);
  w.SetBody(body ? std::move(*body) : std::string());
  w.SetWriteFailed(LogReplyLost);
}

}  // namespace apigw::gateway
