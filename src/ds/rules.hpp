// The named rules that field rule lists refer to: the gateway's sixteen
// custom rules (positive, fqdn, fqdn-or-wildcard, filename, name, version,
// time, method, tag-name, cidr, regexp, regexps, gitref, repopath,
// location-type, subdecision) and the library rules int and url. Each takes
// the field's value as text. `required` is about emptiness, not text, and
// lives with the rule check (rule_check.hpp).
#pragma once

#include <optional>
#include <string_view>

namespace apigw::ds {

// Compiles the rules' regular expressions, once. Safe to call again and from
// any thread; the rules compile on first use if it was never called.
void SetupCustomValidators();

// Whether `value` passes rule `name`; nullopt when there is no such rule.
std::optional<bool> ApplyRule(std::string_view name, std::string_view value);

// Unicode white space trimmed from both ends, as the rules trim.
std::string_view TrimSpace(std::string_view s);

}  // namespace apigw::ds
