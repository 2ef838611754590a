// The ticker on a clock the test moves by hand: the spacing rule, no overlap,
// Stop waiting for a running tick, restart, and period 0.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/wait_traits.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "monitoring/ticker.hpp"
#include "support/wait.hpp"

namespace apigw::monitoring {
namespace {

using namespace std::chrono_literals;

// Time moves only when the test says so.
struct ManualClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ManualClock>;
  [[maybe_unused]] static constexpr bool is_steady = true;  // a clock's trait
  static time_point now() { return time_point(duration(ticks.load())); }
  static void Advance(duration d) { ticks += d.count(); }
  static inline std::atomic<rep> ticks{0};
};

}  // namespace
}  // namespace apigw::monitoring

// Asio sleeps at most a millisecond of real time before looking at the clock again.
template <>
struct boost::asio::wait_traits<apigw::monitoring::ManualClock> {
  static apigw::monitoring::ManualClock::duration to_wait_duration(const apigw::monitoring::ManualClock::duration&) {
    return std::chrono::milliseconds(1);
  }
  static apigw::monitoring::ManualClock::duration to_wait_duration(const apigw::monitoring::ManualClock::time_point&) {
    return std::chrono::milliseconds(1);
  }
};

namespace apigw::monitoring {
namespace {

using TestTicker = BasicTicker<ManualClock>;
using testing::WaitFor;

class TickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  // Moves the clock in small steps until cond holds (real time bounded).
  bool DriveUntil(const std::function<bool()>& cond, ManualClock::duration step = 5ms) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ManualClock::Advance(step);
      std::this_thread::sleep_for(500us);
    }
    return true;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::thread thread_;
};

TEST_F(TickerTest, StartsArePeriodPlusRunTimeApartAndNeverOverlap) {
  std::mutex mu;
  std::vector<ManualClock::time_point> starts;
  std::atomic<int> inside{0}, overlaps{0};
  TestTicker t(io_.get_executor(), 1s, [&] {
    if (inside.fetch_add(1) != 0) overlaps++;
    {
      std::lock_guard lock(mu);
      starts.push_back(ManualClock::now());
    }
    ManualClock::Advance(200ms);  // the run takes 200 ms of the ticker's time
    inside--;
  });
  const auto t0 = ManualClock::now();
  t.Start();
  ASSERT_TRUE(DriveUntil([&] {
    std::lock_guard lock(mu);
    return starts.size() >= 4;
  }));
  t.Stop();
  std::lock_guard lock(mu);
  EXPECT_GE(starts[0] - t0, 1s);
  EXPECT_LT(starts[0] - t0, 1100ms);
  for (std::size_t i = 1; i < starts.size(); ++i) {
    // 1 s after the previous run ended, not 1 s after it started
    EXPECT_GE(starts[i] - starts[i - 1], 1200ms) << i;
    EXPECT_LT(starts[i] - starts[i - 1], 1300ms) << i;
  }
  EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(TickerTest, PeriodZeroNeverRuns) {
  std::atomic<int> runs{0};
  TestTicker t(io_.get_executor(), 0s, [&] { runs++; });
  t.Start();
  EXPECT_FALSE(t.getRunning());
  EXPECT_TRUE(t.everStarted());
  ManualClock::Advance(1h);
  t.Stop();  // nothing to stop: returns at once
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(TickerTest, SecondStartAddsNoRunnerAndStopAfterStopReturns) {
  std::atomic<int> runs{0};
  TestTicker t(io_.get_executor(), 1s, [&] { runs++; });
  t.Start();
  t.Start();
  EXPECT_TRUE(t.getRunning());
  ASSERT_TRUE(DriveUntil([&] { return runs.load() >= 3; }, 50ms));
  t.Stop();
  const int after = runs.load();
  // One runner: three runs need three periods; two runners would have run
  // twice per period, an even count.
  ManualClock::Advance(10s);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runs.load(), after);
  EXPECT_FALSE(t.getRunning());
  t.Stop();
}

TEST_F(TickerTest, StopWaitsForTheRunningTickThenNothingFollows) {
  std::promise<void> entered, release;
  auto release_f = release.get_future().share();
  std::atomic<int> runs{0};
  TestTicker t(io_.get_executor(), 1s, [&] {
    if (runs.fetch_add(1) == 0) {
      entered.set_value();
      release_f.wait();
    }
  });
  t.Start();
  auto in_f = entered.get_future();
  ASSERT_TRUE(DriveUntil([&] { return in_f.wait_for(0s) == std::future_status::ready; }, 50ms));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    t.Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(stopped.load()) << "Stop returned while a tick was running";
  release.set_value();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  ManualClock::Advance(10s);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(TickerTest, RestartsAfterStop) {
  std::atomic<int> runs{0};
  TestTicker t(io_.get_executor(), 1s, [&] { runs++; });
  t.Start();
  ASSERT_TRUE(DriveUntil([&] { return runs.load() >= 1; }, 50ms));
  t.Stop();
  const int before = runs.load();
  t.Start();
  EXPECT_TRUE(t.getRunning());
  ASSERT_TRUE(DriveUntil([&] { return runs.load() > before; }, 50ms));
  t.Stop();
}

}  // namespace
}  // namespace apigw::monitoring
