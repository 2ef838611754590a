// Durations as signed 64-bit nanoseconds, with their text form both ways:
// written 1h2m3.5s, 1m0s, 1.5ms, 850µs, 0s; read from one or more number-unit
// pairs (ns, us, µs, ms, s, m, h) with an optional sign, or "0" alone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "helpers/error.hpp"

namespace apigw {

using Duration = std::chrono::nanoseconds;

std::string FormatDuration(Duration d);
void AppendDuration(std::string& out, Duration d);

// Errors: time: invalid duration "x", time: missing unit in duration "x",
// time: unknown unit "u" in duration "x".
Result<Duration> ParseDuration(std::string_view text);

}  // namespace apigw
