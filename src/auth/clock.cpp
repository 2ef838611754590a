/*
 * Reads the system clock unless a replacement function is set; the pointer is atomic, so it can
 * change while other threads ask the time.
 */
#include "auth/clock.hpp"

#include <atomic>

namespace apigw::auth {
namespace {

std::atomic<testing::Clock> clock_override{nullptr};

}  // namespace

std::chrono::system_clock::time_point Now() noexcept {
  if (const testing::Clock c = clock_override.load(std::memory_order_relaxed)) return c();
  return std::chrono::system_clock::now();
}

void testing::SetClock(Clock clock) noexcept { clock_override.store(clock, std::memory_order_relaxed); }

}  // namespace apigw::auth
