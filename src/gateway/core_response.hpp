// The core's answer to a forwarded request: "Count", "Error", "Format" and
// "RespData", members matched without regard to letter case.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "ds/error_msg.hpp"
#include "helpers/error.hpp"
#include "json/record.hpp"

namespace apigw::gateway {

struct CoreResponse {
  std::optional<std::int64_t> Count;
  std::optional<ds::ErrorMsg> Error;
  std::string Format;
  const boost::json::value* RespData = nullptr;  // into the decoded value; null when absent or null
};

// Decodes a parsed reply; JSON null is an empty response.
Result<CoreResponse> DecodeResponse(const boost::json::value& v);

// "RespData": a view of the member where it stands in the decoded value, so
// the reply's data is never copied.
struct InPlaceValue {
  static Result<> Read(const boost::json::value& v, const boost::json::value*& out) {
    out = v.is_null() ? nullptr : &v;
    return {};
  }
};

}  // namespace apigw::gateway

namespace apigw::json {

template <>
struct Record<gateway::CoreResponse> {
  using R = gateway::CoreResponse;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto members = std::tuple{
      Bind("Count", &R::Count),
      Bind("Error", &R::Error),
      Bind("Format", &R::Format),
      Bind<gateway::InPlaceValue>("RespData", &R::RespData),
  };
};

}  // namespace apigw::json
