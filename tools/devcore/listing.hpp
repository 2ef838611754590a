// The listing query of the dev core's in-memory store: filters named after a
// record's members ("name=edge", "port[gte]=8000", "[neq]", "[lte]", "[lt]",
// "[gt]", "[all]"), all of which must hold, and "take" ("<limit>" or
// "<limit>,<offset>") for a page of what matched.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "helpers/error.hpp"

namespace apigw::devcore {

struct Page {
  boost::json::array items;
  std::int64_t matched = 0;  // before take: the listing's count
};

// The records in store order; query as the gateway forwards it (first value
// of each key).
Result<Page> List(const std::vector<const boost::json::object*>& records,
                  const std::map<std::string, std::string, std::less<>>& query);

}  // namespace apigw::devcore
