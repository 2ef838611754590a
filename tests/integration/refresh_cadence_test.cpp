// The refresh loop against a slow core: at start the snapshot, the routing
// data and the ping, each after the previous one has ended; then a new
// routing-data request on every tick of its timer, whether or not the core
// has answered the previous one.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "messaging/nats_wrapper.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers every request on a subject after `delay`, from a thread of its own,
// and notes when each request, each snapshot request and each ping arrived.
class SlowCore {
 public:
  SlowCore(const std::string& url, const std::string& subject, Clock::duration delay) : delay_(delay) {
    auto nc = messaging::ConnectNats(url, {});
    if (!nc) return;
    nc_ = std::move(*nc);
    auto sub = nc_->Subscribe(subject, [this](messaging::Msg& m) { Arrived(m); });
    auto keys = nc_->Subscribe("v1.kernos.keys.all", [this](messaging::Msg&) { Note(keys_); });
    auto pings = nc_->Subscribe("v1.ping.ping", [this](messaging::Msg&) { Note(pings_); });
    if (sub && keys && pings) {
      subs_.push_back(std::move(*sub));
      subs_.push_back(std::move(*keys));
      subs_.push_back(std::move(*pings));
      ready_ = nc_->Flush().has_value();
    }
  }
  ~SlowCore() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : repliers_) t.join();
    subs_.clear();
  }

  bool Ready() const { return ready_; }
  std::vector<Clock::time_point> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<Clock::time_point> Pings() const {
    std::lock_guard lock(mu_);
    return pings_;
  }
  std::vector<Clock::time_point> KeyRequests() const {
    std::lock_guard lock(mu_);
    return keys_;
  }

 private:
  void Note(std::vector<Clock::time_point>& times) {
    const auto at = Clock::now();
    std::lock_guard lock(mu_);
    times.push_back(at);
  }

  void Arrived(const messaging::Msg& m) {
    const auto at = Clock::now();
    std::lock_guard lock(mu_);
    requests_.push_back(at);
    if (stopping_) return;
    repliers_.emplace_back([this, reply = m.reply, due = at + delay_] {
      std::unique_lock lock(mu_);
      if (cv_.wait_until(lock, due, [this] { return stopping_; })) return;
      lock.unlock();
      (void)nc_->PublishBytes(reply, "", R"({"DomainToAgents":{},"Agents":[]})");
    });
  }

  const Clock::duration delay_;
  std::unique_ptr<messaging::NatsWrapper> nc_;
  std::vector<messaging::SubscriptionPtr> subs_;
  bool ready_ = false;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Clock::time_point> requests_, keys_, pings_;
  std::vector<std::thread> repliers_;
};

TEST(RefreshLoop, StartsAFetchOnEveryTickWhileTheCoreIsSlow) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  FakeCore core(nats.Url());  // the snapshot, at once
  core.AddSession("s");
  const std::string routing = "v1.kernos.invalidationbasic.all";
  core.On(routing, [](const messaging::Msg&) { return std::optional<std::string>(); });
  SlowCore slow(nats.Url(), routing, 2500ms);
  ASSERT_TRUE(slow.Ready());

  Background gw(
      GatewayBinary(),
      {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(FreeLoopbackPort()),
       "-basic-invalidation-sync-interval=1s", "-log=info"},
      {});
  // The first comes at start, the second one tick after its answer.
  ASSERT_TRUE(WaitFor([&] { return slow.Requests().size() >= 2; }, 20s)) << gw.Out() << gw.Err();
  const auto first = slow.Requests().front(), second = slow.Requests()[1];
  std::this_thread::sleep_for(8s);
  const auto window = slow.Requests();
  const auto inWindow =
      std::count_if(window.begin(), window.end(), [&](auto t) { return t > second && t <= second + 8s; });
  // One a second: about eight. One a second after each answer: two.
  EXPECT_GE(inWindow, 6) << "routing-data requests in the 8 s after the second";
  EXPECT_LE(inWindow, 11) << "routing-data requests in the 8 s after the second";

  // The start: the snapshot first, then the routing data, and the ping only
  // once the slow answer is in.
  const auto keys = slow.KeyRequests();
  ASSERT_FALSE(keys.empty());
  EXPECT_LT(keys.front(), first);
  const auto pings = slow.Pings();
  ASSERT_FALSE(pings.empty());
  EXPECT_GT(pings.front(), first + 2s) << "the first ping came before the first routing-data answer";
}

}  // namespace
}  // namespace apigw::testing
