// Lines that clients' requests cause, one message at a time: a client that
// repeats a bad request must not be able to fill the disk. At most
// `perSecond` lines of a message in a second; the rest are counted, and the
// next line let through is preceded by one saying how many were left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "log/log.hpp"

namespace apigw::log {

class RateLimit {
 public:
  explicit RateLimit(int perSecond = 10) : perSecond_(perSecond) {}
  // Whether a line may be written now; `dropped` then holds the lines left
  // out since the last one let through.
  bool Allow(std::uint64_t& dropped);
  int PerSecond() const noexcept { return perSecond_; }

 private:
  std::mutex mu_;
  const int perSecond_;
  std::chrono::steady_clock::time_point window_{};
  int inWindow_ = 0;
  std::uint64_t dropped_ = 0;
};

// One line at `level` through `limit`.
template <class... A>
void Limited(RateLimit& limit, int level, Format f, const A&... a) {
  if (!Enabled(level)) return;
  std::uint64_t dropped = 0;
  if (!limit.Allow(dropped)) return;
  if (dropped > 0)
    detail::Log(level, Format("%d lines like the next one were left out (at most %d a second)", f.where), false,
                dropped, limit.PerSecond());
  detail::Log(level, f, false, a...);
}

}  // namespace apigw::log
