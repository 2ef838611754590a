// Query parameters of a request URL, reduced the way the gateway forwards
// them: the first value of every key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace apigw::http {

struct QueryParam {
  std::string key;
  std::string value;
  friend bool operator==(const QueryParam&, const QueryParam&) = default;
};

// Pairs separated by "&", key and value by the first "=", "+" read as a space.
// A key without "=" gets the value "". A pair with invalid percent-encoding or
// a ";" in it is skipped, as are empty pairs. Keys keep the order of their
// first appearance.
std::vector<QueryParam> FirstQueryValues(std::string_view raw_query);

}  // namespace apigw::http
