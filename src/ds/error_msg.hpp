// The JSON error reply of the API, and its OAuth form for token endpoints.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <tuple>

#include "json/record.hpp"

namespace apigw::ds {

struct ErrorMsg {
  std::string TraceID;
  std::string OAuthErrorKey;
  std::string ErrorMsg;
  std::int64_t ErrorCode = 0;
  boost::json::object Data;  // internal: the document does not show it
  boost::json::object Details;
};

// The reply body: the OAuth form {"error":…,"error_description":…} when
// OAuthErrorKey is set, else the record itself.
std::string ToJSON(const ErrorMsg& e);

}  // namespace apigw::ds

namespace apigw::json {

// Written by the gateway, read from the core's replies, shown in the document.
template <>
struct Record<ds::ErrorMsg> {
  using R = ds::ErrorMsg;
  static constexpr std::string_view type_name = "ds.ErrorMsg";
  static constexpr auto members = std::tuple{
      Bind("traceId", &R::TraceID, kOmitEmpty).Doc("the request's trace id, for finding it in the logs"),
      Bind("oAuthErrorKey", &R::OAuthErrorKey, kOmitEmpty).Doc("the OAuth error code, on the token operation"),
      Bind("errorMsg", &R::ErrorMsg, kOmitEmpty).Doc("what went wrong"),
      Bind("errorCode", &R::ErrorCode, kOmitEmpty).Doc("the HTTP status"),
      Bind("data", &R::Data, kOmitEmpty | kUndocumented),
      Bind("details", &R::Details, kOmitEmpty).Doc("more about the error, such as the failed fields of a body"),
  };
};

}  // namespace apigw::json
