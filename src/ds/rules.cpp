#include "ds/rules.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include <re2/re2.h>

#include "helpers/utf8.hpp"

namespace apigw::ds {
namespace {

RE2::Options Quiet() {
  RE2::Options o;
  o.set_log_errors(false);  // a refused expression is an answer, not a log line
  return o;
}

// Every fixed expression of the rules, compiled once and shared read-only.
struct Patterns {
  RE2 fqdnLabel{R"(^[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?$)", Quiet()};
  RE2 wildcardRest{
      R"(^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])\.)*([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9-]*[A-Za-z0-9])$)",
      Quiet()};
  RE2 filename{R"(^[\w,\-_]+[\w,\-_.]+$)", Quiet()};
  RE2 name{R"(^[\w,\-,.,_]+$)", Quiet()};
  RE2 version{R"(^v[0-9]*$)", Quiet()};
  RE2 time{R"(^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[1-2][0-9]|3[0-1])\s?((2[0-3]|[01][0-9]):[0-5][0-9]:[0-5][0-9])?$)",
           Quiet()};
  RE2 tagName{R"(^[[:alnum:]][[:alnum:]_-]*$)", Quiet()};
  RE2 integer{R"(^(?:[-+]?(?:0|[1-9][0-9]*))$)", Quiet()};
  // Optional scheme, optional user information, a host (DNS-style name or
  // bracketed IPv6; dotted IPv4 is a DNS-style name too), optional port of up
  // to five digits, optional path, query or fragment without white space.
  RE2 url{R"(^((ftp|tcp|udp|wss?|https?)://)?(\S+(:\S*)?@)?()"
          R"((\[[0-9A-Fa-f:.]+\])|)"
          R"(([a-zA-Z0-9\x{a1}-\x{ffff}]([a-zA-Z0-9\x{a1}-\x{ffff}_-]*[a-zA-Z0-9\x{a1}-\x{ffff}])?)"
          R"((\.[a-zA-Z0-9\x{a1}-\x{ffff}]([a-zA-Z0-9\x{a1}-\x{ffff}_-]*[a-zA-Z0-9\x{a1}-\x{ffff}])?)*))"
          R"()\.?(:\d{1,5})?([/?#]\S*)?$)",
          Quiet()};
};

const Patterns& P() {
  // Built on the first call; C++ makes that initialisation run once even when several threads
  // arrive together.
  static const Patterns patterns;
  return patterns;
}

// PartialMatch looks for a match anywhere in the text, so it is the ^ and $ in each expression
// that make it cover the whole value. An expression added without them would accept a value that
// merely contains a match.
bool Matches(const RE2& re, std::string_view s) { return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Lower-cased comparison. Every name compared against is ASCII without "k",
// so no other letter folds onto one of its letters.
bool EqualsLower(std::string_view value, std::string_view lower) {
  // Only `value` is folded, so `lower` must already be in lower case or it can never match.
  return value.size() == lower.size() &&
         std::equal(value.begin(), value.end(), lower.begin(), [](char a, char b) { return LowerASCII(a) == b; });
}

bool OneOfLower(std::string_view value, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return EqualsLower(value, n); });
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and UTF-8
    // text would count as control characters.
    const auto c = static_cast<unsigned char>(ch);
    return c < 32 || c == 127;
  });
}

// --- the custom rules ---

bool Positive(std::string_view s) {
  // A signed value is judged by its digits alone, whatever its length; after a minus they must all
  // be zero, so "-0" passes and "-5" fails. An unsigned value must fit std::int64_t, and "0"
  // passes.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), IsDigit)) return false;
    if (negative) return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: for "12x" the parse succeeds but stops at the x.
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Checks label by label. A single label such as "localhost" passes, while "a..b" and a trailing
// dot as in "example.com." leave an empty label and fail.
bool Fqdn(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view label = s.substr(0, dot);
    if (label.empty() || label.size() > 63 || !Matches(P().fqdnLabel, label)) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

bool FqdnOrWildcard(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  if (s.starts_with("*.")) {
    const std::string_view rest = s.substr(2);
    // What follows "*." must itself contain a dot: "*.example.com" passes here, while "*.com"
    // falls through to Fqdn, which refuses the asterisk.
    if (!rest.empty() && rest.find('*') == std::string_view::npos && rest.find('.') != std::string_view::npos &&
        Matches(P().wildcardRest, rest)) {
      return true;
    }
  }
  return Fqdn(s);
}

bool Filename(std::string_view s) { return Matches(P().filename, s); }
bool Name(std::string_view s) { return Matches(P().name, s); }
bool Version(std::string_view s) { return Matches(P().version, s); }
bool Time(std::string_view s) { return Matches(P().time, s); }
bool TagName(std::string_view s) { return Matches(P().tagName, s); }

bool Method(std::string_view s) { return OneOfLower(s, {"post", "get", "put", "delete", "ban", "purge"}); }

// A prefix length as the address parser reads it: decimal digits only,
// leading zeros allowed.
bool PrefixLength(std::string_view s, int max) {
  // At most four digits keeps n at 9999 or below, so the sum cannot overflow. "024" counts as 24.
  if (s.empty() || s.size() > 4 || !std::all_of(s.begin(), s.end(), IsDigit)) return false;
  int n = 0;
  for (const char c : s) n = n * 10 + (c - '0');
  return n <= max;
}

// inet_pton refuses IPv4 octets with leading zeros and IPv6 zones, as the
// platform's address parser does.
bool ParsesAsAddress(int family, std::string_view text) {
  char buf[64];
  // The text must end where the C string ends: no NUL inside.
  if (text.size() >= sizeof buf || text.find('\0') != std::string_view::npos) return false;
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  // Sixteen bytes hold an IPv6 address, the larger of the two families; the bytes are not used,
  // just the verdict.
  unsigned char address[16];
  return inet_pton(family, buf, address) == 1;
}

bool Cidr(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view address = s.substr(0, slash);
  const std::string_view length = s.substr(slash + 1);
  if (address.find(':') == std::string_view::npos) return ParsesAsAddress(AF_INET, address) && PrefixLength(length, 32);
  return ParsesAsAddress(AF_INET6, address) && PrefixLength(length, 128);
}

// Charges the pattern to the caller's budget if one is in force on this thread, and otherwise to a
// fresh one that lasts for this pattern only.
bool CompilesAsRegexp(std::string_view s) {
  if (PatternBudget* budget = PatternBudget::Current()) return budget->Compiles(s);
  PatternBudget own;
  return own.Compiles(s);
}

bool Regexp(std::string_view s) { return CompilesAsRegexp(TrimSpace(s)); }

bool Regexps(std::string_view s) {
  // 199 commas allow 200 patterns. Every comma separates, even inside a repetition: "a{1,3}" is
  // tried as "a{1" and "3}".
  if (s.size() > 4096 || std::count(s.begin(), s.end(), ',') > 199) return false;
  // One budget for the whole list when the caller has none.
  std::optional<PatternBudget> own;
  // Constructing the budget makes it the current one, which is how CompilesAsRegexp finds it for
  // each pattern in the loop.
  if (PatternBudget::Current() == nullptr) own.emplace();
  for (;;) {
    const auto comma = s.find(',');
    if (!CompilesAsRegexp(TrimSpace(s.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

bool GitRef(std::string_view s) {
  // "release/1.2" passes; "a..b", which git reads as a range, and "-x" fail.
  return !s.empty() && s.front() != '-' && s.find("..") == std::string_view::npos && !HasControl(s);
}

bool RepoPath(std::string_view s) {
  if (HasControl(s)) return false;
  if (s.starts_with('/')) s.remove_prefix(1);
  for (;;) {
    const auto slash = s.find('/');
    const std::string_view segment = s.substr(0, slash);
    // Segments are compared whole, so "a/../b" fails while "a/..b" and ".gitignore" pass. An empty
    // path passes too.
    if (segment == ".." || segment == ".git") return false;
    if (slash == std::string_view::npos) return true;
    s.remove_prefix(slash + 1);
  }
}

bool LocationType(std::string_view s) {
  return OneOfLower(TrimSpace(s), {"city", "subdivision", "country", "continent"});
}

bool Subdecision(std::string_view s) {
  return OneOfLower(TrimSpace(s), {"healthy", "leastutilized", "random", "weight", "n/a", "score"});
}

// --- the library rules ---

bool Int(std::string_view s) { return s.empty() || Matches(P().integer, s); }

bool ValidPercentEscapes(std::string_view s) {
  auto hex = [](char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both hex digits must lie inside the text: "%41" passes, "%4" at the end fails. Stepping over
    // them afterwards keeps them from being read again.
    if (i + 2 >= s.size()) return false;
    if (!hex(s[i + 1]) || !hex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// A host character that URL parsing refuses outside an escape.
bool BadHostChar(char ch) {
  if (static_cast<unsigned char>(ch) >= 0x80 || IsLetter(ch) || IsDigit(ch)) return false;
  // The percent sign is allowed here because ParseURL checks the host's escapes separately.
  static constexpr std::string_view kAllowed = "-_.~!$&'()*+,;=:[]<>\"%";
  return kAllowed.find(ch) == std::string_view::npos;
}

// An empty port passes, as does one of any length; the url expression later asks for one to five
// digits after the colon.
bool ValidPort(std::string_view port) { return std::all_of(port.begin(), port.end(), IsDigit); }

// The generic URL parse the rule needs to pass before its pattern is tried:
// scheme, authority with user information, host and port, path; fails on
// control characters, broken escapes, a bad port, a bracketed host that is
// no IPv6 address, and a colon in the first segment of a scheme-less path.
// `host` and `path` receive the parsed parts.
bool ParseURL(std::string_view s, bool assumeHttp, std::string_view& host, std::string_view& path) {
  if (HasControl(s)) return false;
  host = {};
  std::string_view rest = s;
  // The fragment goes first, so that a colon, slash or question mark inside it is not taken for
  // part of the structure.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (!ValidPercentEscapes(rest.substr(hash + 1))) return false;
    rest = rest.substr(0, hash);
  }
  bool hasScheme = assumeHttp;
  if (!assumeHttp) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if (IsLetter(c)) continue;
      if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
        if (i == 0) break;
        continue;
      }
      if (c == ':') {
        if (i == 0) return false;  // missing protocol scheme
        hasScheme = true;
        rest = rest.substr(i + 1);
      }
      break;
    }
  }
  rest = rest.substr(0, rest.find('?'));
  // With assumeHttp there are no slashes to skip and the authority starts at once:
  // "example.com:80/x" gives host "example.com" and path "/x". Without a scheme, "///x" is a plain
  // path; after one, it is an empty host followed by "/x".
  if (assumeHttp || ((hasScheme || !rest.starts_with("///")) && rest.starts_with("//"))) {
    if (!assumeHttp) rest.remove_prefix(2);
    const auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last @ ends the user information, so an earlier one may be part of it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return false;
      // The address is tested without its brackets, but `host` keeps them: "[::1]" is parsed as
      // "::1".
      if (!ParsesAsAddress(AF_INET6, authority.substr(1, close - 1))) return false;
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty() && (after.front() != ':' || !ValidPort(after.substr(1)))) return false;
      host = authority.substr(0, close + 1);
    } else {
      const auto colon = authority.rfind(':');
      if (colon != std::string_view::npos && !ValidPort(authority.substr(colon + 1))) return false;
      host = authority.substr(0, colon);
      if (std::any_of(host.begin(), host.end(), BadHostChar) || !ValidPercentEscapes(host)) return false;
    }
  } else {
    path = rest;
    if (!hasScheme) {
      const auto colon = path.find(':');
      if (colon != std::string_view::npos && colon < path.find('/')) return false;
    }
  }
  return ValidPercentEscapes(path);
}

std::size_t RuneCount(std::string_view s) {
  // Counts the bytes that are not UTF-8 continuation bytes, so a two-byte letter counts once.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool URL(std::string_view s) {
  if (s.size() < 4 || RuneCount(s) > 2082 || s.starts_with('.')) return false;
  // A colon without "://" is a host with a port: parse it as an http URL.
  const bool assumeHttp = s.find(':') != std::string_view::npos && s.find("://") == std::string_view::npos;
  std::string_view host, path;
  if (!ParseURL(s, assumeHttp, host, path)) return false;
  if (host.starts_with('.')) return false;
  // Without a scheme or port the whole name lands in `path`: "example.com" goes on to the
  // expression, "localhost" is refused for want of a dot.
  if (host.empty() && !path.empty() && path.find('.') == std::string_view::npos) return false;
  return Matches(P().url, s);
}

struct NamedRule {
  std::string_view name;
  bool (*check)(std::string_view);
};

// Names are matched exactly. CheckRules splits its lists at commas and cuts items at a tilde, so a
// name here can contain neither. It also handles `required` itself, which is why that has no row.
constexpr NamedRule kRules[] = {
    {"positive", Positive},
    {"fqdn", Fqdn},
    {"fqdn-or-wildcard", FqdnOrWildcard},
    {"filename", Filename},
    {"name", Name},
    {"version", Version},
    {"time", Time},
    {"method", Method},
    {"tag-name", TagName},
    {"cidr", Cidr},
    {"regexp", Regexp},
    {"regexps", Regexps},
    {"gitref", GitRef},
    {"repopath", RepoPath},
    {"location-type", LocationType},
    {"subdecision", Subdecision},
    {"int", Int},
    {"url", URL},
};

// The innermost live budget on this thread, or null.
thread_local PatternBudget* current_budget = nullptr;

}  // namespace

// The initialiser saves the outer budget before the body replaces it; the destructor puts it back.
PatternBudget::PatternBudget() : previous_(current_budget) { current_budget = this; }

PatternBudget::~PatternBudget() { current_budget = previous_; }

PatternBudget* PatternBudget::Current() noexcept { return current_budget; }

bool PatternBudget::Compiles(std::string_view pattern) {
  // Spent means: this pattern is refused, so a rule fails whenever the
  // budget says Exceeded().
  if (exceeded_ || instructions_ >= kMaxInstructions || pattern.size() > kMaxText - text_) {
    exceeded_ = true;
    return false;
  }
  text_ += pattern.size();
  RE2::Options options = Quiet();
  options.set_max_mem(static_cast<int64_t>(kMaxPatternMemory));
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (re.ok()) {
    instructions_ += static_cast<std::size_t>(re.ProgramSize());
  } else if (re.error_code() == RE2::ErrorPatternTooLarge) {
    // There is no program to measure when a pattern is too large, so it costs a flat quarter of
    // the allowance. Other errors cost only their text.
    instructions_ += kMaxInstructions / 4;
  }
  return re.ok();
}

// Compiles the shared expressions ahead of the first check, which would otherwise pay for it.
void SetupCustomValidators() { P(); }

std::optional<bool> ApplyRule(std::string_view name, std::string_view value) {
  for (const auto& r : kRules) {
    if (r.name == name) return r.check(value);
  }
  // An unknown name gives nullopt, not false, so that CheckRules can report a bad rule instead of
  // a bad value.
  return std::nullopt;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    std::size_t width = 1;
    if (!IsSpaceRune(DecodeRune(s, width))) break;
    s.remove_prefix(width);
  }
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to the start of the last character: U+3000
    // is E3 80 80, so it moves two bytes back.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t width = 1;
    const char32_t r = DecodeRune(s.substr(start), width);
    // If the decoded character does not reach the end of the text, the tail is a broken sequence
    // and stays.
    if (start + width != s.size() || !IsSpaceRune(r)) break;
    s.remove_suffix(width);
  }
  return s;
}

}  // namespace apigw::ds
