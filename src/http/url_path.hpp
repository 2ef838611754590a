// The URL path as the router sees it: percent-decoding of the request target's
// path, the clean form that unclean paths are redirected to, and the escaping
// that turns a decoded path back into a Location.
#pragma once

#include <string>
#include <string_view>

#include "helpers/error.hpp"

namespace apigw::http {

// Decodes every %XX escape; "+" stays "+". A "%" without two hex digits after
// it is an error.
Result<std::string> DecodePath(std::string_view raw);

// True when CleanPath(path) == path, without building the clean form.
bool IsCleanPath(std::string_view path) noexcept;

// Rooted, without empty, "." or ".." segments; a trailing slash is kept. The
// empty path cleans to "/".
std::string CleanPath(std::string_view path);

// Percent-escapes what may not stand in a URL path (upper-case hex); "/" and
// the sub-delimiters that paths allow stay as they are.
std::string EscapePath(std::string_view path);

}  // namespace apigw::http
