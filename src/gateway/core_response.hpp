// The core's answer to a forwarded request: "Count", "Error", "Format" and
// "RespData", members matched without regard to letter case.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "ds/error_msg.hpp"
#include "helpers/error.hpp"

namespace apigw::gateway {

struct CoreResponse {
  std::optional<std::int64_t> Count;
  std::optional<ds::ErrorMsg> Error;
  std::string Format;
  const boost::json::value* RespData = nullptr;  // into the decoded value; null when absent or null
};

// Decodes a parsed reply; JSON null is an empty response.
Result<CoreResponse> DecodeResponse(const boost::json::value& v);

}  // namespace apigw::gateway
