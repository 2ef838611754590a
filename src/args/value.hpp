// Option values: the seven value types of the registry, their text forms both
// ways (command line, environment, configuration file, help, reports) and the
// type names used in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "helpers/duration.hpp"

namespace apigw::args {

enum class ValueType : std::uint8_t { string, integer, int64, uint64, float64, boolean, duration };

// Int and Int64 are both held as int64_t; monostate means "no value yet".
using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool, Duration>;

// The word after the flag name in help output ("" for booleans).
std::string_view TypeWord(ValueType t) noexcept;
// The type's name in messages: string, int, int64, uint64, float64, bool, time.Duration.
std::string_view TypeName(ValueType t) noexcept;
Value ZeroValue(ValueType t);

// Written form: texts as is, decimal numbers, shortest round-trip floats
// ("1e+06"), true/false, durations like 1m0s; "<nil>" for no value.
std::string WrittenForm(const Value& v);

enum class TextError : std::uint8_t { none, syntax, range };
// "parse error" or "value out of range".
std::string_view Reason(TextError e) noexcept;

// Number syntax of the flags: optional sign, 0x/0o/0b prefixes or a leading
// 0 for octal, "_" between digits. On failure `out` holds what the parser
// produced: 0 for a syntax error, the nearest limit for a range error.
TextError ParseInt64(std::string_view s, std::int64_t& out) noexcept;
TextError ParseUint64(std::string_view s, std::uint64_t& out) noexcept;
// Decimal, exponent and hexadecimal (0x1p-2) notation, Inf, Infinity, NaN.
TextError ParseFloat64(std::string_view s, double& out) noexcept;
// 1 t T TRUE true True 0 f F FALSE false False.
TextError ParseBool(std::string_view s, bool& out) noexcept;

// Parses s as type t into out; out always takes the parser's result (zero,
// the nearest limit, false or 0s when the text is bad). Durations and
// booleans fail with a syntax error only.
TextError ParseText(ValueType t, std::string_view s, Value& out);

}  // namespace apigw::args
