// The decoder's description of what is wrong with a JSON text, found by
// scanning it again from the start. Only run after a parse has failed.
#pragma once

#include <string>
#include <string_view>

namespace apigw::json::detail {

// "unexpected end of JSON input", "invalid character ']' after object key", ...
// for the first fault in `text`; empty when the scan finds none.
std::string DescribeSyntaxError(std::string_view text);

// A byte as the decoder's messages quote it: 'x', '\n', '\x01', '\''.
std::string QuoteChar(unsigned char c);

}  // namespace apigw::json::detail
