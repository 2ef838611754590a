// UTF-8 validation with the decoder rules the wire form depends on: overlong
// forms, surrogates and code points above U+10FFFF are invalid, and an invalid
// sequence counts as one bad byte (so "\xe2\x82A" is two bad bytes, then A).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace apigw {

// Length (2 to 4) of the valid multi-byte sequence at p, storing its code
// point in *cp; 0 when p[0] does not start one. n bytes are readable.
inline std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n, char32_t* cp) noexcept {
  const unsigned char c = p[0];
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (n < 2 || !cont(p[1])) return 0;
    *cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
    *cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;  // no overlong forms
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 0;
    *cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

constexpr char32_t kReplacementRune = 0xFFFD;

// Decodes the rune at the start of s (not empty); an invalid or truncated
// sequence gives U+FFFD with a width of 1.
inline char32_t DecodeRune(std::string_view s, std::size_t& width) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  width = 1;
  if (p[0] < 0x80) return p[0];
  char32_t cp = kReplacementRune;
  if (const std::size_t n = Utf8SequenceLength(p, s.size(), &cp)) {
    width = n;
    return cp;
  }
  return kReplacementRune;
}

// Unicode's White_Space property: what trimming and "is blank" checks skip.
constexpr bool IsSpaceRune(char32_t r) noexcept {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

inline void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace apigw
