/*
 * Trims by comparing bytes at the ends of the text, without decoding it, and decodes UTF-8 only to
 * lower-case text that holds non-ASCII bytes.
 */
#include "ini/unicode.hpp"

#include <array>
#include <cstdint>

#include "helpers/utf8.hpp"

namespace apigw::ini {
namespace {

bool IsAsciiSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// UTF-8 forms of the non-ASCII white space code points: U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 17> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
};
constexpr std::array<std::string_view, 2> kMoreSpaces = {"\xE2\x81\x9F", "\xE3\x80\x80"};

// Width of the white space rune at the front (or back) of s, 0 if none.
std::size_t SpaceWidth(std::string_view s, bool back) noexcept {
  if (s.empty()) return 0;
  // In UTF-8 an ASCII byte is never part of a longer character, so one byte decides at either end.
  if (IsAsciiSpace(back ? s.back() : s.front())) return 1;
  // The whole encoding must match: a final "à" (C3 A0) stays, though U+00A0 (C2 A0) ends in the
  // same byte.
  auto match = [&](std::string_view sp) { return back ? s.ends_with(sp) : s.starts_with(sp); };
  for (std::string_view sp : kUnicodeSpaces)
    if (match(sp)) return sp.size();
  for (std::string_view sp : kMoreSpaces)
    if (match(sp)) return sp.size();
  return 0;
}

}  // namespace

// The result is a view into the caller's text and must not outlive it; spaces alone give an empty
// view.
std::string_view TrimSpace(std::string_view s) noexcept {
  while (std::size_t w = SpaceWidth(s, false)) s.remove_prefix(w);
  while (std::size_t w = SpaceWidth(s, true)) s.remove_suffix(w);
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII needs no decoding: adding 32 turns 'A' (65) into 'a' (97).
  if (ascii) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  for (std::size_t i = 0; i < s.size();) {
    std::size_t width = 1;
    const char32_t r = DecodeRune(s.substr(i), width);
    AppendRune(out, LowerRune(r));
    // Advances by the width read, not the width written, as the two forms may differ in length.
    i += width;
  }
  return out;
}

}  // namespace apigw::ini
