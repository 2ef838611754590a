// Reading the JSON of a reply in expectations.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

namespace apigw::testing {

// The parsed text; a text that does not parse fails the test and gives null.
inline boost::json::value Json(const std::string& text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  return v;
}

// A string as it stands, anything else as JSON text.
inline std::string S(const boost::json::value& v) {
  return v.is_string() ? std::string(v.as_string()) : boost::json::serialize(v);
}

}  // namespace apigw::testing
