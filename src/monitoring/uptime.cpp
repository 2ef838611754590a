#include "monitoring/uptime.hpp"

#include <mutex>

#include "log/log.hpp"
#include "log/time_text.hpp"

namespace apigw::monitoring {

namespace {
// A start time that moves further than this between two updates means the
// system clock was set; smaller drifts are the clock being slewed.
constexpr std::chrono::seconds kJump{60};
}  // namespace

Uptime::Uptime(WallClock wall, SteadyClock steady)
    : wall_(std::move(wall)), steady_(std::move(steady)), startedSteady_(steady_()), startedTS_(wall_()) {}

void Uptime::syncTime() {
  std::unique_lock lock(m_);
  const auto up = steady_() - startedSteady_;
  const auto started = wall_() - std::chrono::duration_cast<std::chrono::system_clock::duration>(up);
  const auto moved = started - startedTS_;
  if (moved > kJump || moved < -kJump) {
    log::Warning("clock has changed, re-syncing uptime and started time, started was: %s now: %s", TimeText(startedTS_),
                 TimeText(started));
    startedTS_ = started;
  }
  uptimeSec_ = std::chrono::duration_cast<std::chrono::seconds>(up).count();
}

std::pair<std::int64_t, std::chrono::system_clock::time_point> Uptime::GetUptimeAndStarted() {
  syncTime();
  std::shared_lock lock(m_);
  return {uptimeSec_, startedTS_};
}

std::string TimeText(std::chrono::system_clock::time_point t) {
  std::string s;
  log::detail::AppendRFC3339Nano(s, t);  // 2024-03-01T08:09:10.1234Z
  if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
  if (!s.empty() && s.back() == 'Z') s.pop_back();
  s += " +0000 UTC";
  return s;
}

}  // namespace apigw::monitoring
