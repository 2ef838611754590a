#include "gateway/core_call.hpp"

#include <chrono>
#include <tuple>

#include "gateway/reply.hpp"
#include "helpers/format.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "messaging/gzip.hpp"
#include "messaging/subject.hpp"

namespace apigw::gateway {
namespace {

// "RespData": a view of the member where it stands in the decoded value, so
// the reply's data is never copied.
struct InPlaceValue {
  static Result<> Read(const boost::json::value& v, const boost::json::value*& out) {
    out = v.is_null() ? nullptr : &v;
    return {};
  }
};

}  // namespace
}  // namespace apigw::gateway

namespace apigw::json {

template <>
struct Record<gateway::CoreResponse> {
  using R = gateway::CoreResponse;
  static constexpr std::string_view kTypeName = "Response";
  static constexpr auto kMembers = std::tuple{
      Bind("Count", &R::count),
      Bind("Error", &R::error),
      Bind("Format", &R::format),
      Bind<gateway::InPlaceValue>("RespData", &R::respData),
  };
};

}  // namespace apigw::json

namespace apigw::gateway {

Result<CoreResponse> DecodeResponse(const boost::json::value& v) {
  CoreResponse r;
  if (v.is_null()) return r;
  if (!v.is_object()) return Fail("json: cannot unmarshal value into value of type Response");
  // Member errors name their path from the record: "field Response.Error.errorCode".
  if (auto read = json::Codec<CoreResponse>::ReadMembers(v.get_object(), r); !read) {
    return Fail(json::InMember(std::move(read.error()), "Response"));
  }
  return r;
}

namespace {

// Decodes the reply's bytes; an empty reply is an empty Response.
Result<CoreReply> DecodeCoreReply(std::string_view data, std::string_view reply) {
  std::string inflated;
  auto plain = messaging::InflateReply(data, reply, inflated);
  if (!plain) return Fail(std::move(plain.error()));
  data = *plain;
  boost::json::value parsed;
  if (!data.empty()) {
    auto v = json::Parse(data);
    if (!v) return Fail(v.error());
    parsed = std::move(*v);
  }
  auto resp = DecodeResponse(parsed);
  if (!resp) return Fail(resp.error());

  CoreReply out;
  // An error record with neither message nor code is no error: the data is relayed.
  if (resp->error && (!resp->error->errorMsg.empty() || resp->error->errorCode != 0))
    out.error = std::move(resp->error);
  out.format = std::move(resp->format);
  out.count = resp->count;
  // RespData points into `parsed`, which is ours to take apart: no copy of the data.
  if (resp->respData) out.respData = std::move(*const_cast<boost::json::value*>(resp->respData));
  return out;
}

}  // namespace

boost::asio::awaitable<Result<CoreReply>> CallCore(messaging::NatsHelper& nc, std::string_view subject,
                                                   Duration timeout, const ds::RequestParams& p) {
  const std::string_view traceId = p.traceId ? std::string_view(*p.traceId) : std::string_view();
  log::Debug("%s dispatch to: %s", traceId, subject);

  // Named locals: temporaries must not live across the co_await (g++ 12).
  std::string payload = ds::ToJSON(p);
  std::string subject_text(subject);
  // The messaging layer picks the reply subject; the reply names it.
  auto op = nc.RequestMsgOnReplyInboxAsync(std::move(subject_text), std::move(payload), timeout);
  Result<messaging::Msg> msg = co_await std::move(op);
  Result<CoreReply> out = msg ? DecodeCoreReply(msg->data, msg->subject) : Result<CoreReply>(Fail(msg.error()));
  if (!out) log::Error("%s nats request failed %s %v", traceId, subject, out.error());
  co_return out;
}

boost::asio::awaitable<void> fetch(Dispatch d, http::Response& w, std::string_view subject, Duration timeout,
                                   const ds::RequestParams& p, Success success) {
  const auto start = std::chrono::steady_clock::now();
  auto call = CallCore(d.nc, subject, timeout, p);
  Result<CoreReply> reply = co_await std::move(call);
  if (d.metrics)
    Metrics::CoreCall(*d.metrics, std::chrono::steady_clock::now() - start, reply ? nullptr : &reply.error());
  WriteCoreReply(w, std::move(reply), p, subject, success);
  d.stats.stat(start, subject);
}

}  // namespace apigw::gateway
