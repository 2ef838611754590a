// Withdrawn and renamed flags: the deprecated set (all components), the
// per-component legacy tables (only "ui-server" has one), the rewriting of an
// argument list onto the current flags, and the legacy environment names.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace apigw::args {

struct legacyFlag {
  std::string now;  // replacement flag; empty: withdrawn
  bool invert = false;
  bool merge = false;
};

using LegacyTable = std::map<std::string, legacyFlag, std::less<>>;

const std::set<std::string, std::less<>>& DeprecatedFlags();
// The component's legacy table, empty for most.
const LegacyTable& LegacyFlags(std::string_view component);

// Rewrites args (without the program path): registered flags and other
// arguments are kept, deprecated and withdrawn flags dropped, renamed ones
// appended as "-<now>=<value>" unless <now> was given directly. Warnings go to out.
std::vector<std::string> RewriteLegacyArgs(const std::vector<std::string>& args,
                                           const std::set<std::string, std::less<>>& registered,
                                           std::string_view component, std::ostream& out);

// "TOLMERE_UI_SERVER_" + the legacy name, upper case, "-" as "_".
std::string LegacyEnvName(std::string_view legacy);

struct LegacyEnvValue {
  std::string value;
  std::string variable;
};
// The value for option `name` from the first set legacy variable (legacy
// names in ascending order), inverted where the table says so.
std::optional<LegacyEnvValue> LegacyEnv(std::string_view component, std::string_view name,
                                        const std::function<std::string(const std::string&)>& getenv);

}  // namespace apigw::args
