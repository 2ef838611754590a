// Uptime: how long the process has run and when it started, for the debug
// report. The uptime is measured on the steady clock, so setting the system
// clock cannot stretch or shrink it; the start time is the wall-clock time
// now less the uptime, and it moves (with a warning) when the system clock
// jumps by more than a minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <utility>

namespace apigw::monitoring {

class Uptime {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  // The clocks are parameters for tests; the process uses the real ones.
  explicit Uptime(WallClock wall = std::chrono::system_clock::now, SteadyClock steady = std::chrono::steady_clock::now);

  // Whole seconds since the start, and the start time (UTC).
  std::pair<std::int64_t, std::chrono::system_clock::time_point> GetUptimeAndStarted();

  // Brings the start time up to date; run every 10 seconds so that a jump of
  // the clock is noticed near when it happens.
  void syncTime();

 private:
  WallClock wall_;
  SteadyClock steady_;
  const std::chrono::steady_clock::time_point startedSteady_;
  std::shared_mutex m_;
  std::chrono::system_clock::time_point startedTS_;
  std::int64_t uptimeSec_ = 0;
};

// A time as "2024-03-01 08:09:10.1234 +0000 UTC": date, time of day with the
// fraction's significant digits, zone offset and zone name.
std::string TimeText(std::chrono::system_clock::time_point t);

}  // namespace apigw::monitoring
