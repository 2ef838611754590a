// The JSON error reply of the API, and its OAuth form for token endpoints.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <tuple>

#include "json/record.hpp"

namespace apigw::ds {

struct ErrorMsg {
  std::string traceId;
  std::string oAuthErrorKey;
  std::string errorMsg;
  std::int64_t errorCode = 0;
  boost::json::object data;  // internal: the document does not show it
  boost::json::object details;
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
  static constexpr std::string_view kTypeName = "ds.ErrorMsg";
  static constexpr auto kMembers = std::tuple{
      Bind("traceId", &R::traceId, kOmitEmpty).Doc("the request's trace id, for finding it in the logs"),
      Bind("oAuthErrorKey", &R::oAuthErrorKey, kOmitEmpty).Doc("the OAuth error code, on the token operation"),
      Bind("errorMsg", &R::errorMsg, kOmitEmpty).Doc("what went wrong"),
      Bind("errorCode", &R::errorCode, kOmitEmpty).Doc("the HTTP status"),
      Bind("data", &R::data, kOmitEmpty | kUndocumented),
      Bind("details", &R::details, kOmitEmpty).Doc("more about the error, such as the failed fields of a body"),
  };
};

}  // namespace apigw::json
