// Waiting for a condition in tests without fixed sleeps: poll briefly until
// it holds or the deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace apigw::testing {

// True as soon as cond() is; false once `limit` has passed without it.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace apigw::testing
