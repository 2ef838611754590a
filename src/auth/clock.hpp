// The wall clock that token times are compared with; tests may fix it.
#pragma once

#include <chrono>

namespace apigw::auth {

std::chrono::system_clock::time_point Now() noexcept;

namespace testing {
using Clock = std::chrono::system_clock::time_point (*)();
void SetClock(Clock clock) noexcept;  // nullptr: the system clock
}  // namespace testing

}  // namespace apigw::auth
