// Uptime against clocks the test sets: a jump of the system clock moves the
// start time (with one warning) and leaves the uptime continuous.
#include <gtest/gtest.h>

#include "monitoring/log_capture.hpp"
#include "monitoring/uptime.hpp"

namespace apigw::monitoring {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using std::chrono::system_clock;

struct Clocks {
  system_clock::time_point wall = system_clock::time_point(1700000000s);
  steady_clock::time_point mono = steady_clock::time_point(5000s);
  void Pass(std::chrono::nanoseconds d) {
    wall += std::chrono::duration_cast<system_clock::duration>(d);
    mono += d;
  }
  Uptime Make() {
    return Uptime([this] { return wall; }, [this] { return mono; });
  }
};

TEST(Uptime, CountsWholeSecondsFromTheStart) {
  Clocks c;
  Uptime u = c.Make();
  auto [up, started] = u.GetUptimeAndStarted();
  EXPECT_EQ(up, 0);
  EXPECT_EQ(started, c.wall);
  c.Pass(90s + 900ms);
  std::tie(up, started) = u.GetUptimeAndStarted();
  EXPECT_EQ(up, 90);
  EXPECT_EQ(started, system_clock::time_point(1700000000s));
}

TEST(Uptime, ClockSetBackMovesTheStartNotTheUptime) {
  LogCapture capture;
  Clocks c;
  Uptime u = c.Make();
  c.Pass(25s);
  u.syncTime();
  c.wall -= 1h;  // someone sets the system clock back
  c.Pass(5s);
  auto [up, started] = u.GetUptimeAndStarted();
  EXPECT_EQ(up, 30);
  EXPECT_EQ(started, system_clock::time_point(1700000000s) - 1h);
  // once: the next reading sees no further jump
  std::tie(up, started) = u.GetUptimeAndStarted();
  const std::string out = capture.Output();
  const std::string warning =
      "clock has changed, re-syncing uptime and started time, started was: 2023-11-14 22:13:20 +0000 UTC now: "
      "2023-11-14 21:13:20 +0000 UTC";
  EXPECT_NE(out.find(warning), std::string::npos) << out;
  EXPECT_EQ(out.find(warning), out.rfind(warning)) << out;
}

TEST(Uptime, SmallDriftIsNotAJump) {
  LogCapture capture;
  Clocks c;
  Uptime u = c.Make();
  c.Pass(20s);
  c.wall += 30s;  // within a minute: the clock being slewed, not set
  auto [up, started] = u.GetUptimeAndStarted();
  EXPECT_EQ(up, 20);
  EXPECT_EQ(started, system_clock::time_point(1700000000s));
  EXPECT_EQ(capture.Output().find("clock has changed"), std::string::npos);
}

TEST(Uptime, TimeTextShowsTheFractionWhenThereIsOne) {
  EXPECT_EQ(TimeText(system_clock::time_point(1700000000s + 123400us)), "2023-11-14 22:13:20.1234 +0000 UTC");
}

}  // namespace
}  // namespace apigw::monitoring
