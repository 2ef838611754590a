/*
 * Classifies header-name bytes and rewrites or compares names with plain ASCII arithmetic, so the
 * process locale has no effect.
 */
#include "http/header_key.hpp"

#include <algorithm>

namespace apigw::http {

bool IsTokenChar(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61); bytes from 0x80 up keep their high bit and
  // stay out of range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

void AppendCanonicalHeaderKey(std::string& out, std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); })) {
    out += name;
    return;
  }
  bool upper = true;
  for (char c : name) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
    // A hyphen arms the next letter: "x-fOO" becomes "X-Foo". Any other byte disarms it, so "1a"
    // keeps its small a.
    upper = c == '-';
  }
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  AppendCanonicalHeaderKey(out, name);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Only letters are folded: '[' and '{' also differ by 0x20 and must stay unequal.
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace apigw::http
