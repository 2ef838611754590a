// The rule check of a record that decoded: every field's rule list is applied
// to the field's value, and records nested in fields, lists and lists of lists
// are checked by their own rule lists, unless the field's list is "-".
//
// A rule list is "rule,rule~custom message,...", checked in order; the first
// rule that fails names the field's message: its custom message, or
// "%s does not validate as %s" with the value's text and the rule's name. An
// empty value (absent, null, 0, "", false) is checked only by `required`,
// whose standard message is "non zero value required". Integers are seen as
// decimal text, `Subdecision` and `GeolocationType` values by their names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "ds/record_schema.hpp"

namespace apigw::ds {

struct RuleFailure {
  std::string field;    // path of JSON keys: "gitConfig.branch", "domains[2].fqdn"
  std::string message;  // what the client is told
};

struct RuleCheck {
  // The first failing fields in record order (at most kMaxReported), then
  // how many failed in all.
  static constexpr std::size_t kMaxReported = 16;
  std::vector<RuleFailure> failures;
  std::size_t count = 0;
  // The record's regular expressions were more than one request may have
  // compiled (PatternBudget): the check refused the rest, so some failed.
  bool patternsOverBudget = false;

  bool Ok() const { return count == 0; }
};

// Checks `v`, a value that decoded as `record`: an object, or null for the
// empty record. Its patterns share one PatternBudget.
RuleCheck CheckRecord(const boost::json::value& v, const RecordSchema& record);

// One rule list applied to one value: the failure message, or nullopt.
// `text` is the value as the rules see it; `empty` says it holds the empty
// value of its type.
std::optional<std::string> CheckRules(std::string_view rules, std::string_view text, bool empty);

}  // namespace apigw::ds
