// One message, one line: text from outside (paths, header values, body
// fields) must not be able to end a log line and start a forged one, nor
// reach a terminal as control sequences. Control characters and invalid
// UTF-8 are written as escapes; valid UTF-8 stays as it is, and so does the
// backslash, so that text already quoted with %q reads the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace apigw::log {

// Appends text with \n \r \t for those three, \xNN for the other C0 controls,
// DEL and each byte of an invalid or overlong UTF-8 sequence, and \uNNNN for
// the C1 controls and the Unicode line and paragraph separators.
void AppendEscaped(std::string& out, std::string_view text);

// The same in place, for the part of s from `from` on.
void EscapeFrom(std::string& s, std::size_t from);

}  // namespace apigw::log
