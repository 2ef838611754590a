#include "log/location.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>

namespace apigw::log::detail {
namespace {

bool IsIdent(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Length of the operator symbol that follows the keyword "operator" at s[i]:
// "()" "[]" "<<=" "->*" ... ; conversion operators and new/delete are words
// and take no symbol.
std::size_t OperatorSymbolLength(std::string_view s, std::size_t i) {
  const std::string_view rest = s.substr(i);
  if (rest.starts_with("()") || rest.starts_with("[]")) return 2;
  std::size_t n = 0;
  while (n < rest.size() && std::string_view("+-*/%^&|~!=<>,").find(rest[n]) != std::string_view::npos) ++n;
  return n;
}

bool OperatorAt(std::string_view s, std::size_t i) {
  constexpr std::string_view kOperator = "operator";
  if (s[i] != 'o' || s.compare(i, kOperator.size(), kOperator) != 0) return false;
  if (i > 0 && IsIdent(s[i - 1])) return false;
  const std::size_t end = i + kOperator.size();
  return end == s.size() || !IsIdent(s[end]);
}

// Appends the segments of a qualified name, dropping anonymous namespaces and
// reducing "<lambda(int)>" to "<lambda>".
void AppendSegments(std::string& out, std::string_view name) {
  int angle = 0;
  std::size_t begin = 0;
  auto segment = [&](std::string_view seg) {
    if (seg.empty() || seg == "{anonymous}") return;
    if (!out.empty()) out += "::";
    if (seg.starts_with("<lambda")) seg = "<lambda>";
    out += seg;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (OperatorAt(name, i)) {
      // the rest is the operator's own name, "::" cannot follow
      break;
    }
    const char c = name[i];
    if (c == '<') {
      ++angle;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (angle == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      segment(name.substr(begin, i - begin));
      begin = i + 2;
      ++i;
    }
  }
  segment(name.substr(begin));
}

// One function signature: "[specifiers] [return type] name(params) [qualifiers][::more]".
void AppendScope(std::string& out, std::string_view s) {
  std::size_t name_start = 0;
  std::size_t i = 0;
  int angle = 0;
  bool in_operator = false;  // "operator bool" keeps its space
  for (; i < s.size(); ++i) {
    if (angle == 0 && !in_operator && OperatorAt(s, i)) {
      in_operator = true;
      i += 8;
      i += OperatorSymbolLength(s, i);
      --i;
      continue;
    }
    const char c = s[i];
    if (c == '<') {
      ++angle;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (angle == 0 && c == ' ' && !in_operator) {
      name_start = i + 1;
    } else if (angle == 0 && c == '(') {
      // "void (* ns::F())(int)": a declarator around the name, not parameters
      if (i + 1 < s.size() && (s[i + 1] == '*' || s[i + 1] == '&')) {
        name_start = i + 2;
        continue;
      }
      break;
    }
  }
  AppendSegments(out, s.substr(name_start, i - name_start));
  if (i >= s.size()) return;

  // Skip the parameter list; parentheses inside it are balanced.
  int depth = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    else if (s[i] == ')' && --depth == 0) break;
  }
  if (i >= s.size()) return;
  std::string_view rest = s.substr(i + 1);
  for (;;) {
    if (rest.starts_with(" const")) rest.remove_prefix(6);
    else if (rest.starts_with(" volatile")) rest.remove_prefix(9);
    else if (rest.starts_with(" &&")) rest.remove_prefix(3);
    else if (rest.starts_with(" &")) rest.remove_prefix(2);
    else break;
  }
  // A lambda or a local class inside the function: "F(int)::<lambda()>".
  if (rest.starts_with("::")) AppendScope(out, rest.substr(2));
}

}  // namespace

std::string_view FileBase(std::string_view path) noexcept {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FunctionName(std::string_view pretty) {
  // Template bindings come last: "... [with T = int]".
  if (const std::size_t with = pretty.find(" [with "); with != std::string_view::npos) {
    pretty = pretty.substr(0, with);
  }
  std::string out;
  AppendScope(out, pretty);
  constexpr std::string_view kRoot = "apigw::";
  if (std::string_view(out).starts_with(kRoot)) out.erase(0, kRoot.size());
  return out;
}

void AppendLocation(std::string& out, const std::source_location& where) {
  // Every call site names its function with the same literal, so a small
  // per-thread cache keyed by its address saves reducing it again.
  struct Entry {
    const char* pretty = nullptr;
    std::string name;
  };
  thread_local std::array<Entry, 64> cache;
  const char* pretty = where.function_name();
  Entry& e = cache[(reinterpret_cast<std::uintptr_t>(pretty) >> 3) % cache.size()];
  if (e.pretty != pretty) {
    e.name = FunctionName(pretty);
    e.pretty = pretty;
  }
  out += " [";
  out += FileBase(where.file_name());
  out += " => ";
  out += e.name;
  out += ':';
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, where.line());
  out.append(digits, res.ptr);
  out += ']';
}

}  // namespace apigw::log::detail
