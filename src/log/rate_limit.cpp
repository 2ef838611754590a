/*
 * Limits lines by fixed windows; the count of dropped lines survives a new window and is handed
 * over once.
 */
#include "log/rate_limit.hpp"

namespace apigw::log {

bool RateLimit::Allow(std::uint64_t& dropped) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  if (now - started_ >= window_) {
    started_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= perWindow_) {
    ++dropped_;
    return false;
  }
  ++inWindow_;
  dropped = dropped_;
  dropped_ = 0;
  return true;
}

}  // namespace apigw::log
