#include "ds/error_msg.hpp"

#include "json/writer.hpp"

namespace apigw::ds {

std::string ToJSON(const ErrorMsg& e) {
  json::Writer w;
  w.BeginObject();
  if (!e.OAuthErrorKey.empty()) {
    w.Key("error");
    w.String(e.OAuthErrorKey);
    w.Key("error_description");
    w.String(e.ErrorMsg);
    w.EndObject();
    if (!w.ok()) return R"({"error": "server_error", "error_description": "marshal of error message failed"})";
    return std::move(w).Take();
  }
  w.OptString("traceId", e.TraceID);
  w.OptString("oAuthErrorKey", e.OAuthErrorKey);
  w.OptString("errorMsg", e.ErrorMsg);
  w.OptInt("errorCode", e.ErrorCode);
  if (!e.Data.empty()) {
    w.Key("data");
    w.Value(e.Data);
  }
  if (!e.Details.empty()) {
    w.Key("details");
    w.Value(e.Details);
  }
  w.EndObject();
  if (!w.ok()) return R"({"errorKey": "unknown", "errorMsg": "marshal of error message failed"})";
  return std::move(w).Take();
}

}  // namespace apigw::ds
