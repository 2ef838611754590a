// Header names: the canonical form ("X-Forwarded-For") that handlers see names
// in, and the ASCII case-insensitive comparison lookups use.
#pragma once

#include <string>
#include <string_view>

namespace apigw::http {

// First letter and every letter after a "-" upper-case, the rest lower-case.
// A name holding a byte that may not appear in a header name (a space, say)
// is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);
void AppendCanonicalHeaderKey(std::string& out, std::string_view name);

bool EqualFold(std::string_view a, std::string_view b) noexcept;

// A token character of RFC 7230, the only bytes allowed in a header name.
bool IsTokenChar(unsigned char c) noexcept;

}  // namespace apigw::http
