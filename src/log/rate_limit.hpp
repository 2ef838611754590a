// Lines a flood would repeat without end, one message at a time: a client
// that repeats a bad request, or a peer that misbehaves, must not be able to
// fill the disk. At most `perWindow` lines of a message in a window (a
// second unless said); the rest are counted. Limited writes the next line
// let through after one saying how many were left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "log/log.hpp"

namespace apigw::log {

class RateLimit {
 public:
  explicit RateLimit(int perWindow = 10, std::chrono::steady_clock::duration window = std::chrono::seconds(1))
      : perWindow_(perWindow), window_(window) {}
  // Whether a line may be written now; `dropped` then holds the lines left
  // out since the last one let through.
  bool Allow(std::uint64_t& dropped);
  bool Allow() {
    std::uint64_t ignored = 0;
    return Allow(ignored);
  }
  int PerWindow() const noexcept { return perWindow_; }

 private:
  std::mutex mu_;
  const int perWindow_;
  const std::chrono::steady_clock::duration window_;
  std::chrono::steady_clock::time_point started_{};
  int inWindow_ = 0;
  std::uint64_t dropped_ = 0;
};

// One line at `level` through `limit`, whose window is a second.
template <class... A>
void Limited(RateLimit& limit, int level, Format f, const A&... a) {
  if (!Enabled(level)) return;
  std::uint64_t dropped = 0;
  if (!limit.Allow(dropped)) return;
  if (dropped > 0)
    detail::Log(level, Format("%d lines like the next one were left out (at most %d a second)", f.where), false,
                dropped, limit.PerWindow());
  detail::Log(level, f, false, a...);
}

}  // namespace apigw::log
