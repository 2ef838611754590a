/*
 * Turns outdated flag names and environment variables into the current ones before options are
 * resolved. RewriteLegacyArgs makes one pass over the arguments, collects renamed values by
 * replacement name, then appends them to the arguments it kept, so its result can go straight to
 * FlagSet::Parse. LegacyEnv works from the same table for the environment, one option at a time.
 * The tables are function-local statics that nothing changes after their first use, so the
 * references handed out stay valid.
 */
#include "args/legacy.hpp"

#include "helpers/format.hpp"

namespace apigw::args {
namespace {

bool EqualFoldTrue(std::string_view s) {
  if (s.size() != 4) return false;
  // Setting bit 0x20 lower-cases ASCII letters, so "TRUE" and "True" match, while "1" and "t" fail
  // the length check.
  for (std::size_t i = 0; i < 4; ++i)
    if ((s[i] | 0x20) != "true"[i]) return false;
  return true;
}

}  // namespace

const std::set<std::string, std::less<>>& DeprecatedFlags() {
  static const std::set<std::string, std::less<>> set = {
      "accounting", "qrlgroup-stats-filter", "agent-stats-filter", "accounting-stats-filter", "accounting-stats-keys",
  };
  return set;
}

const LegacyTable& LegacyFlags(std::string_view component) {
  static const LegacyTable none;
  // Reading a row: {"no-tls", {"secure-cookies", true, false}} turns "-no-tls" into
  // "-secure-cookies=false". A row with {} has an empty replacement, so the flag is dropped with a
  // warning.
  static const LegacyTable uiServer = {
      {"app-log-level", {"log"}},
      {"app-static-path", {"static-path"}},
      {"app-index-file", {"index-file"}},
      {"app-compress", {"compress"}},
      {"app-cache", {"cache"}},
      {"app-request-log", {"request-log"}},
      {"http-read-timeout", {"read-timeout"}},
      {"http-write-timeout", {"write-timeout"}},
      {"csrf-trusted-origins", {"trusted-origins", false, true}},
      {"cors-allowed-origins", {"trusted-origins", false, true}},
      {"csp-rules", {"csp"}},
      {"api-timeout", {"compile-timeout"}},
      {"no-tls", {"secure-cookies", true, false}},
      {"csrf", {}},
      {"csrf-secret", {}},
      {"csrf-cookie-ttl", {}},
      {"cookie-path", {}},
      {"cookie-logged-in-name", {}},
      {"cookie-access-name", {}},
      {"cookie-refresh-name", {}},
      {"hsts-max-age", {}},
      {"idp-https-redirect", {}},
  };
  return component == "ui-server" ? uiServer : none;
}

std::vector<std::string> RewriteLegacyArgs(const std::vector<std::string>& args,
                                           const std::set<std::string, std::less<>>& registered,
                                           std::string_view component, std::ostream& out) {
  const LegacyTable& legacy = LegacyFlags(component);
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> direct;
  std::map<std::string, std::vector<std::string>, std::less<>> collected;  // by replacement name

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with('-')) {
      kept.push_back(arg);
      continue;
    }
    std::string_view name = arg;
    while (name.starts_with('-')) name.remove_prefix(1);
    std::optional<std::string> value;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    // A registered name wins over the legacy table. A value given as the next argument is kept by
    // the following pass of the loop, because it has no leading dash.
    if (registered.contains(name)) {
      direct.emplace(name);
      kept.push_back(arg);
      continue;
    }
    const auto entry = legacy.find(name);
    const bool deprecated = DeprecatedFlags().contains(name);
    if (entry == legacy.end() && !deprecated) {
      kept.push_back(arg);
      continue;
    }
    // The next argument is taken as the value even when the flag is then dropped, so "-csrf-secret
    // abc" leaves no stray "abc" behind. An empty argument counts as a value.
    if (!value && i + 1 < args.size() && (args[i + 1].empty() || !args[i + 1].starts_with('-'))) value = args[++i];
    // The order of the two tests matters: for a deprecated flag, entry may be legacy.end() and
    // must not be dereferenced.
    if (deprecated || entry->second.now.empty()) {
      out << Sprintf("WARNING: The flag %q has been DEPRECATED and is no longer used.\n", "-" + std::string(name));
      continue;
    }
    const legacyFlag& flag = entry->second;
    std::string now;
    if (flag.invert) now = (!value || EqualFoldTrue(*value)) ? "false" : "true";
    else now = value ? *value : "true";
    out << Sprintf("WARNING: The flag %q has been renamed to %q, please update your configuration.\n",
                   "-" + std::string(name), "-" + flag.now);
    auto& values = collected[flag.now];
    // Without merge the last occurrence wins. With it, "-csrf-trusted-origins=a
    // -cors-allowed-origins=b" ends as "-trusted-origins=a,b".
    if (!flag.merge) values.clear();
    values.push_back(std::move(now));
  }

  for (const auto& [name, values] : collected) {
    // Decided only after the whole pass, so a direct flag wins wherever it stands on the command
    // line.
    if (direct.contains(name)) {
      out << Sprintf("WARNING: %q was also given, the deprecated equivalent was ignored.\n", "-" + name);
      continue;
    }
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) joined += ',';
      joined += values[i];
    }
    kept.push_back(Sprintf("-%s=%s", name, joined));
  }
  return kept;
}

std::string LegacyEnvName(std::string_view legacy) {
  std::string name = "TOLMERE_UI_SERVER_";
  for (const char c : legacy) name += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return name;
}

std::optional<LegacyEnvValue> LegacyEnv(std::string_view component, std::string_view name,
                                        const std::function<std::string(const std::string&)>& getenv) {
  for (const auto& [legacy, flag] : LegacyFlags(component)) {  // ascending legacy names
    // Withdrawn rows have an empty replacement, so they match no real option name.
    if (flag.now != name) continue;
    std::string variable = LegacyEnvName(legacy);
    std::string value = getenv(variable);
    // An empty variable counts as unset and the search goes on. Values are not merged here: for
    // trusted-origins, cors-allowed-origins is tried before csrf-trusted-origins and the first
    // non-empty one is returned.
    if (value.empty()) continue;
    if (flag.invert) value = EqualFoldTrue(value) ? "false" : "true";
    return LegacyEnvValue{std::move(value), std::move(variable)};
  }
  return std::nullopt;
}

}  // namespace apigw::args
