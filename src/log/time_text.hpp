// The two ways log times are written: the line stamp and the history's JSON.
#pragma once

#include <chrono>
#include <string>

namespace apigw::log::detail {

// "2024-03-01 08:09:10.123456" (UTC, microseconds, truncated)
void AppendLineTime(std::string& out, std::chrono::system_clock::time_point t);

// RFC 3339 with nanoseconds, trailing zeros of the fraction dropped and no
// fraction when it is zero: "2024-03-01T08:09:10.1234Z".
void AppendRFC3339Nano(std::string& out, std::chrono::system_clock::time_point t);

}  // namespace apigw::log::detail
