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
// the C1 controls, the Unicode line and paragraph separators and the
// bidirectional controls (U+202A-U+202E, U+2066-U+2069), which would make
// a viewer show the line in another order than it was written.
void AppendEscaped(std::string& out, std::string_view text);

// The same, and " \ ] as \u0022 \u005c \u005d: for a client's text inside
// a line's key="value" field or map[...], which it then can neither close
// nor follow with fields of its own.
void AppendFieldEscaped(std::string& out, std::string_view text);
std::string FieldEscaped(std::string_view text);

// The same in place, for the part of s from `from` on.
void EscapeFrom(std::string& s, std::size_t from);

}  // namespace apigw::log
