// Ticker: runs a function every tickRate on an executor, until stopped; can be
// started again after a stop. The timer is re-armed only once a run has ended,
// so runs never overlap and consecutive starts lie one period plus the run
// time apart. A period of 0 means it never runs.
//
// The clock is a parameter so that tests can drive time by hand (a clock of
// their own with a boost::asio::wait_traits specialisation); the gateway uses
// Ticker, on the steady clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace apigw::monitoring {

template <class Clock>
class BasicTicker {
 public:
  using duration = typename Clock::duration;

  // f may be empty (the ticker then only keeps time). The executor must keep
  // running while the ticker runs.
  BasicTicker(boost::asio::any_io_executor executor, duration tickRate, std::function<void()> f)
      : executor_(std::move(executor)), tickRate_(tickRate), f_(std::move(f)) {}
  ~BasicTicker() { Stop(); }
  BasicTicker(const BasicTicker&) = delete;
  BasicTicker& operator=(const BasicTicker&) = delete;

  // Starts the runner unless one is running; the first run follows one period
  // from now.
  void Start() {
    const duration rate = getTickRate();  // never under both locks
    std::unique_lock lock(mRun_);
    if (running_) return;
    everStarted_ = true;
    if (rate <= duration::zero()) return;
    auto run = std::make_shared<Run>(boost::asio::make_strand(executor_));
    running_ = true;
    current_ = run;
    lock.unlock();
    boost::asio::co_spawn(run->strand, Runner(run), boost::asio::detached);
  }

  // Ends the runner and waits until it has: a run in progress is finished
  // first, none follows. Returns at once when nothing runs. Must not be called
  // from f itself, nor from a thread the executor needs to finish the runner.
  void Stop() {
    std::shared_ptr<Run> run;
    {
      std::unique_lock lock(mRun_);
      if (!running_) return;
      run = std::move(current_);
      running_ = false;
    }
    run->stop.store(true);
    boost::asio::post(run->strand, [run] { run->timer.cancel(); });
    std::unique_lock lock(run->mu);
    run->doneCv.wait(lock, [&] { return run->done; });
  }

  bool getRunning() const {
    std::shared_lock lock(mRun_);
    return running_;
  }
  bool everStarted() const {
    std::shared_lock lock(mRun_);
    return everStarted_;
  }
  duration getTickRate() const {
    std::shared_lock lock(mTick_);
    return tickRate_;
  }

 private:
  // One runner's timer and stop signal; a restart makes a new one.
  struct Run {
    explicit Run(boost::asio::strand<boost::asio::any_io_executor> s) : strand(std::move(s)), timer(strand) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::basic_waitable_timer<Clock> timer;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::condition_variable doneCv;
    bool done = false;
  };

  // The period less the time since the last run ended, or the full period
  // when that is not positive.
  duration nextTick() const {
    std::shared_lock lock(mTick_);
    const duration left = tickRate_ - (Clock::now() - lastTick_);
    return left <= duration::zero() ? tickRate_ : left;
  }

  boost::asio::awaitable<void> Runner(std::shared_ptr<Run> run) {
    run->timer.expires_after(getTickRate());
    while (!run->stop.load()) {
      auto [ec] = co_await run->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (run->stop.load()) break;
      if (ec) continue;
      if (f_) f_();
      {
        std::unique_lock lock(mTick_);
        lastTick_ = Clock::now();
      }
      run->timer.expires_after(nextTick());
    }
    {
      std::unique_lock lock(mRun_);
      if (current_ == run) {  // not already taken by Stop
        current_.reset();
        running_ = false;
      }
    }
    std::lock_guard lock(run->mu);
    run->done = true;
    run->doneCv.notify_all();
  }

  boost::asio::any_io_executor executor_;
  mutable std::shared_mutex mTick_;  // tickRate_, lastTick_
  duration tickRate_;
  typename Clock::time_point lastTick_{};
  const std::function<void()> f_;
  mutable std::shared_mutex mRun_;  // running_, everStarted_, current_
  bool running_ = false;
  bool everStarted_ = false;
  std::shared_ptr<Run> current_;
};

using Ticker = BasicTicker<std::chrono::steady_clock>;

}  // namespace apigw::monitoring
