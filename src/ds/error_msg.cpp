/*
 * Serialises an error reply in one of two shapes, with a fixed text for when the writer reports a
 * failure.
 */
#include "ds/error_msg.hpp"

namespace apigw::ds {

std::string ToJSON(const ErrorMsg& e) {
  json::Writer w;
  if (!e.oAuthErrorKey.empty()) {
    // The trace id, status and details are left out of this form.
    w.BeginObject();
    w.Key("error");
    w.String(e.oAuthErrorKey);
    w.Key("error_description");
    w.String(e.errorMsg);
    w.EndObject();
    if (!w.Ok()) return R"({"error": "server_error", "error_description": "marshal of error message failed"})";
    return std::move(w).Take();
  }
  json::Codec<ErrorMsg>::Write(w, e);
  if (!w.Ok()) return R"({"errorKey": "unknown", "errorMsg": "marshal of error message failed"})";
  return std::move(w).Take();
}

}  // namespace apigw::ds
