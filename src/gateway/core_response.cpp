#include "gateway/core_response.hpp"

#include <cstdint>

#include "helpers/format.hpp"
#include "json/lookup.hpp"

namespace apigw::gateway {
namespace {

Result<std::string> TextMember(const boost::json::object& o, std::string_view name, std::string_view where) {
  const auto* v = json::FindMember(o, name);
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return Fail(Sprintf("json: cannot unmarshal %s into field %s of type string", where, name));
  return std::string(v->as_string());
}

Result<ds::ErrorMsg> DecodeError(const boost::json::object& o) {
  ds::ErrorMsg e;
  auto trace = TextMember(o, "traceId", "Response.Error");
  auto oauth = TextMember(o, "oAuthErrorKey", "Response.Error");
  auto msg = TextMember(o, "errorMsg", "Response.Error");
  if (!trace) return Fail(trace.error());
  if (!oauth) return Fail(oauth.error());
  if (!msg) return Fail(msg.error());
  e.TraceID = std::move(*trace), e.OAuthErrorKey = std::move(*oauth), e.ErrorMsg = std::move(*msg);
  if (const auto* code = json::FindMember(o, "errorCode"); code && !code->is_null()) {
    if (code->is_int64()) e.ErrorCode = code->as_int64();
    else if (code->is_uint64() && code->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
      e.ErrorCode = static_cast<std::int64_t>(code->as_uint64());
    else return Fail("json: cannot unmarshal value into field Response.Error.errorCode of type int");
  }
  for (auto [name, target] : {std::pair{"data", &e.Data}, std::pair{"details", &e.Details}}) {
    const auto* v = json::FindMember(o, name);
    if (!v || v->is_null()) continue;
    if (!v->is_object()) return Fail(Sprintf("json: cannot unmarshal value into field Response.Error.%s of type map", name));
    *target = v->as_object();
  }
  return e;
}

}  // namespace

Result<CoreResponse> DecodeResponse(const boost::json::value& v) {
  CoreResponse r;
  if (v.is_null()) return r;
  if (!v.is_object()) return Fail("json: cannot unmarshal value into value of type Response");
  const auto& o = v.as_object();
  if (const auto* c = json::FindMember(o, "Count"); c && !c->is_null()) {
    if (!c->is_int64()) return Fail("json: cannot unmarshal value into field Response.Count of type int64");
    r.Count = c->as_int64();
  }
  if (const auto* e = json::FindMember(o, "Error"); e && !e->is_null()) {
    if (!e->is_object()) return Fail("json: cannot unmarshal value into field Response.Error of type ErrorMsg");
    auto err = DecodeError(e->as_object());
    if (!err) return Fail(err.error());
    r.Error = std::move(*err);
  }
  auto format = TextMember(o, "Format", "Response");
  if (!format) return Fail(format.error());
  r.Format = std::move(*format);
  if (const auto* d = json::FindMember(o, "RespData"); d && !d->is_null()) r.RespData = d;
  return r;
}


}  // namespace apigw::gateway
