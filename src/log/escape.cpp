#include "log/escape.hpp"

#include "helpers/utf8.hpp"

namespace apigw::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool PlainASCII(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Code points that a terminal or a log viewer may act on: C1 controls
// (U+0085 is a line break to some) and the line and paragraph separators.
bool EscapedRune(char32_t r) {
  return (r >= 0x80 && r <= 0x9F) || r == 0x2028 || r == 0x2029 || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

bool FieldDelimiter(unsigned char c) { return c == '"' || c == '\\' || c == ']'; }

void AppendByte(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

// Bytes of the valid, harmless text at the start of s.
std::size_t KeptPrefix(std::string_view s, bool field = false) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    if (PlainASCII(p[i]) && !(field && FieldDelimiter(p[i]))) {
      ++i;
      continue;
    }
    char32_t r = 0;
    const std::size_t n = p[i] >= 0x80 ? Utf8SequenceLength(p + i, s.size() - i, &r) : 0;
    if (n == 0 || EscapedRune(r)) break;
    i += n;
  }
  return i;
}

void AppendRune(std::string& out, char32_t r) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
}

void Append(std::string& out, std::string_view text, bool field) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t kept = KeptPrefix(text.substr(i), field);
    out.append(text.data() + i, kept);
    i += kept;
    if (i == text.size()) break;
    if (field && FieldDelimiter(p[i])) {
      AppendRune(out, p[i]);
      ++i;
      continue;
    }
    char32_t r = 0;
    const std::size_t n = p[i] >= 0x80 ? Utf8SequenceLength(p + i, text.size() - i, &r) : 0;
    if (n == 0) {  // a control byte, or one byte of a broken sequence
      AppendByte(out, p[i]);
      ++i;
      continue;
    }
    AppendRune(out, r);
    i += n;
  }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) { Append(out, text, false); }

void AppendFieldEscaped(std::string& out, std::string_view text) { Append(out, text, true); }

std::string FieldEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendFieldEscaped(out, text);
  return out;
}

void EscapeFrom(std::string& s, std::size_t from) {
  if (from >= s.size()) return;
  const std::size_t kept = from + KeptPrefix(std::string_view(s).substr(from));
  if (kept == s.size()) return;  // the usual case: nothing to do, nothing copied
  const std::string rest = s.substr(kept);
  s.resize(kept);
  AppendEscaped(s, rest);
}

}  // namespace apigw::log
