// The JSON error reply of the API, and its OAuth form for token endpoints.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>

namespace apigw::ds {

// Members in this order, each omitted when empty: "traceId", "oAuthErrorKey",
// "errorMsg", "errorCode", "data", "details".
struct ErrorMsg {
  std::string TraceID;
  std::string OAuthErrorKey;
  std::string ErrorMsg;
  std::int64_t ErrorCode = 0;
  boost::json::object Data;  // internal; never written to a client
  boost::json::object Details;
};

// The reply body: the OAuth form {"error":…,"error_description":…} when
// OAuthErrorKey is set, else the record itself.
std::string ToJSON(const ErrorMsg& e);

}  // namespace apigw::ds
