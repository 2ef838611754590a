// The bits of Unicode the INI reader needs: white space as the Unicode
// White_Space property has it, and simple (one-to-one) lower-casing of UTF-8
// text. Bytes that are not valid UTF-8 become U+FFFD when a text is lowered.
#pragma once

#include <string>
#include <string_view>

namespace apigw::ini {

char32_t LowerRune(char32_t r) noexcept;
std::string ToLower(std::string_view s);
// Leading and trailing white space removed (ASCII and Unicode spaces).
std::string_view TrimSpace(std::string_view s) noexcept;

}  // namespace apigw::ini
