// Pooled reply subjects against a real nats-server and a core that misbehaves:
// answers twice, after the timeout, to subjects whose request has given up,
// or across a restart of the server. Whatever it does, a request gets its own
// reply or an error, never another request's reply. Each case runs with the
// replies delivered by the library's thread, collected by the loop serving
// the connection, and collected by two loops with a connection each.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "nats_fixture.hpp"

namespace apigw::messaging::testing {
namespace {

namespace asio = boost::asio;
using apigw::testing::WaitFor;
using ::testing::MatchesRegex;

// A responder on a connection of its own that sends, for each request, the
// replies its plan lists, each after its delay.
class OddCore {
 public:
  struct Send {
    Duration after{0};
    std::string body;
  };
  using Plan = std::function<std::vector<Send>(const Msg&)>;

  OddCore(std::shared_ptr<NatsWrapper> nc, const std::string& subject, Plan plan)
      : nc_(std::move(nc)), io_(std::make_shared<asio::io_context>()), work_(asio::make_work_guard(*io_)) {
    thread_ = std::thread([io = io_] { io->run(); });
    std::weak_ptr<NatsWrapper> weak = nc_;
    auto sub = nc_->Subscribe(subject, [weak, io = io_, plan = std::move(plan)](Msg& m) {
      for (Send& s : plan(m)) {
        auto timer = std::make_shared<asio::steady_timer>(*io, s.after);
        timer->async_wait([timer, weak, reply = m.Reply, body = std::move(s.body)](boost::system::error_code ec) {
          if (ec) return;
          if (auto c = weak.lock()) (void)c->PublishBytes(reply, "", body);
        });
      }
    });
    EXPECT_TRUE(sub.has_value());
    if (sub) sub_ = std::move(*sub);
    EXPECT_TRUE(nc_->Flush().has_value());
  }

  ~OddCore() {
    sub_.reset();
    work_.reset();  // the replies still planned go out first
    thread_.join();
  }

 private:
  std::shared_ptr<NatsWrapper> nc_;
  SubscriptionPtr sub_;
  std::shared_ptr<asio::io_context> io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

struct Outcome {
  std::string payload;
  Result<Msg> result;
  int started = 0;  // order of the request's start, and of its end
  int ended = 0;
};

enum class Delivery { libraryThread, loop, lanes };

class ReplyPoolTest : public NatsTest, public ::testing::WithParamInterface<Delivery> {
 protected:
  void SetUp() override {
    NatsTest::SetUp();
    if (GetParam() == Delivery::libraryThread) return;
    const int n = GetParam() == Delivery::lanes ? 2 : 1;
    std::vector<asio::io_context*> raw;
    for (int i = 0; i < n; ++i) {
      loops_.push_back(std::make_unique<LoopThread>());
      raw.push_back(&loops_.back()->io());
    }
    auto opts = ClientOpts(2s, 50ms, 20s, "", "", "", "", "apigw-test", false, 2);
    auto nc = ConnectNats(server_.Url(), opts.Options, raw.front(), raw);
    ASSERT_TRUE(nc.has_value()) << nc.error().message();
    nc_ = std::move(*nc);
  }
  void TearDown() override {
    nc_.reset();
    loops_.clear();
  }

  // Runs `requesters` coroutines that each send `each` requests one after
  // another, payload "r<requester>-<n>": on an io_context run by two threads,
  // or spread over the serving loops (on the first one only unless spread).
  std::vector<Outcome> Load(int requesters, int each, const std::string& subject, Duration timeout,
                            const std::function<bool()>& hold = {}, bool spread = true) {
    asio::io_context io;
    std::mutex mu;
    std::vector<Outcome> out;
    std::atomic<int> order{0}, done{0};
    for (int r = 0; r < requesters; ++r) {
      asio::co_spawn(
          loops_.empty() ? io.get_executor() : loops_[spread ? r % loops_.size() : 0]->io().get_executor(),
          [&, r]() -> asio::awaitable<void> {
            for (int n = 0; n < each; ++n) {
              // Paused without blocking the thread: it may be the one serving the connection.
              for (asio::steady_timer pause(co_await asio::this_coro::executor); hold && hold();) {
                pause.expires_after(5ms);
                co_await pause.async_wait(asio::use_awaitable);
              }
              std::string payload = "r" + std::to_string(r) + "-" + std::to_string(n);
              const int started = order++;
              auto op = nc_->RequestMsgAsync(subject, payload, timeout);
              Result<Msg> res = co_await std::move(op);
              std::lock_guard lock(mu);
              out.push_back({std::move(payload), std::move(res), started, order++});
            }
            ++done;
          },
          asio::detached);
    }
    if (loops_.empty()) {
      std::thread second([&] { io.run(); });
      io.run();
      second.join();
    } else {
      // The coroutines use this frame: a load that does not end cannot be left behind.
      if (!WaitFor([&] { return done == requesters; }, 60s)) {
        ADD_FAILURE() << "the load did not end";
        std::abort();
      }
    }
    return out;
  }

  // One request, made on the first serving loop if there is one.
  Result<Msg> One(const std::string& subject, const std::string& body, Duration timeout) {
    asio::io_context io;
    std::optional<Result<Msg>> r;
    std::atomic<bool> done{false};
    asio::co_spawn(
        loops_.empty() ? io.get_executor() : loops_[0]->io().get_executor(),
        [&]() -> asio::awaitable<void> {
          auto op = nc_->RequestMsgAsync(subject, body, timeout);
          r = co_await std::move(op);
          done = true;
        },
        asio::detached);
    if (loops_.empty()) io.run();
    else EXPECT_TRUE(WaitFor([&] { return done.load(); }, 30s));
    if (!r) return Fail(Error("no outcome"));
    return std::move(*r);
  }

  std::vector<std::unique_ptr<LoopThread>> loops_;

  static int Number(const std::string& payload) {
    // "r<k>-<n>": a number per request that spreads the plans over requesters.
    const auto dash = payload.find('-');
    return std::stoi(payload.substr(1, dash - 1)) * 1000 + std::stoi(payload.substr(dash + 1));
  }
};

// Answered twice (the second within the quarantine), answered after the
// timeout and then again much later on the retired subject, or answered once:
// every reply a request gets is its own, a timed-out subject never serves a
// later request, and the inboxes still serve again and again.
TEST_P(ReplyPoolTest, NoReplyEverReachesAnotherRequest) {
  nc_->SetReplyPoolSettings({.quarantine = 100ms, .maxInboxes = 1000, .floor = 4, .trimPeriod = 60s});
  auto core = OddCore(Connect(server_.Url()), "core.odd", [](const Msg& m) -> std::vector<OddCore::Send> {
    const int n = Number(m.Data);
    // Late, well after its inbox could have served again, and later still.
    if (n % 11 == 0) return {{1000ms, m.Data}, {1500ms, m.Data}};
    // Answers take a while, so that inboxes spend much of their time waiting.
    if (n % 7 == 0) return {{20ms, m.Data}, {40ms, m.Data}};  // twice
    return {{20ms, m.Data}};
  });

  const std::vector<Outcome> got = Load(24, 40, "core.odd", 200ms);
  ASSERT_EQ(got.size(), 24u * 40u);

  int answered = 0, lates = 0;
  std::map<std::string, int> givenUp;  // subject of a timed-out request -> when it ended
  for (const Outcome& o : got) {
    if (Number(o.payload) % 11 == 0) {
      ++lates;
      ASSERT_FALSE(o.result.has_value()) << o.payload << " got " << o.result->Data;
    }
    if (o.result) {
      ++answered;
      EXPECT_EQ(o.result->Data, o.payload) << "on " << o.result->Subject;
      EXPECT_THAT(o.result->Subject, MatchesRegex("_INBOX\\.controller\\.[0-9A-Za-z]{22}"));
      continue;
    }
    ASSERT_TRUE(o.result.error().is(ErrorKind::timeout)) << o.result.error().message();
    const std::string prefix = "timeout waiting for reply on subject ";
    ASSERT_TRUE(o.result.error().message().starts_with(prefix)) << o.result.error().message();
    givenUp[o.result.error().message().substr(prefix.size())] = o.ended;
  }
  // Replies come at once: the load is far from the timeout.
  EXPECT_GT(answered, static_cast<int>(got.size()) * 8 / 10);
  for (const Outcome& o : got) {
    if (!o.result) continue;
    auto it = givenUp.find(o.result->Subject);
    if (it != givenUp.end()) {
      EXPECT_LT(o.started, it->second) << o.result->Subject << " served after a timeout";
    }
  }

  // The replies still planned land on retired subjects.
  std::this_thread::sleep_for(1600ms);
  const ReplyPoolStats st = nc_->ReplyStats();
  EXPECT_GE(st.retiredTimeout, static_cast<std::uint64_t>(lates));
  EXPECT_GE(st.retiredDuplicate, 1u);
  EXPECT_GT(st.reused, st.created);  // it pools
  EXPECT_EQ(st.inUse, 0);
  EXPECT_EQ(st.fallbacks, 0u);
}

// An answered inbox waits out its quarantine and is then handed out again,
// and still works; one whose request timed out is gone for good.
TEST_P(ReplyPoolTest, AnsweredInboxesServeAgainAfterTheQuarantine) {
  nc_->SetReplyPoolSettings({.quarantine = 300ms, .maxInboxes = 100, .floor = 4, .trimPeriod = 60s});
  auto echo = Responder("core.echo", [](const Msg& m) { return m.Data; });
  const int base = nc_->NumSubscriptions();

  auto one = [&](const std::string& subject, const std::string& body, Duration timeout) {
    return One(subject, body, timeout);
  };

  auto a = one("core.echo", "a", 2s);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->Data, "a");
  auto b = one("core.echo", "b", 2s);  // a's inbox is in quarantine
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(b->Subject, a->Subject);
  EXPECT_EQ(nc_->NumSubscriptions(), base + 2);
  ReplyPoolStats st = nc_->ReplyStats();
  EXPECT_EQ(st.created, 2u);
  EXPECT_EQ(st.quarantine, 2);
  EXPECT_EQ(st.free, 0);

  std::this_thread::sleep_for(400ms);
  st = nc_->ReplyStats();
  EXPECT_EQ(st.free, 2);
  EXPECT_EQ(st.quarantine, 0);
  auto c = one("core.echo", "c", 2s);  // the oldest one comes back first
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Subject, a->Subject);
  EXPECT_EQ(c->Data, "c");

  auto lost = one("core.silent", "x", 100ms);
  ASSERT_FALSE(lost.has_value());
  const std::string gone = lost.error().message().substr(std::string("timeout waiting for reply on subject ").size());
  EXPECT_EQ(gone, b->Subject);  // b's inbox was the ready one
  st = nc_->ReplyStats();
  EXPECT_EQ(st.retiredTimeout, 1u);
  EXPECT_EQ(nc_->NumSubscriptions(), base + 1);

  std::this_thread::sleep_for(400ms);
  std::set<std::string> later;
  for (int i = 0; i < 4; ++i) {
    auto r = one("core.echo", "d" + std::to_string(i), 2s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Data, "d" + std::to_string(i));
    later.insert(r->Subject);
  }
  EXPECT_FALSE(later.contains(gone));
  EXPECT_TRUE(later.contains(a->Subject));
}

// Beyond the cap a request gets a subscription of its own; idle inboxes
// beyond the floor are given back once they stayed unused for a whole period;
// closing the connection ends the pool's subscriptions.
TEST_P(ReplyPoolTest, BoundsAndTrim) {
  nc_->SetReplyPoolSettings({.quarantine = 20ms, .maxInboxes = 6, .floor = 2, .trimPeriod = 300ms});
  auto echo = Responder("core.slow", [](const Msg& m) {
    std::this_thread::sleep_for(5ms);
    return m.Data;
  });
  const int base = nc_->NumSubscriptions();
  // On one loop: the bounds are a pool's, and each lane has one.
  const auto got = Load(10, 3, "core.slow", 5s, {}, false);
  for (const Outcome& o : got) {
    ASSERT_TRUE(o.result.has_value()) << o.result.error().message();
    EXPECT_EQ(o.result->Data, o.payload);
  }
  ReplyPoolStats st = nc_->ReplyStats();
  EXPECT_EQ(st.created, 6u);
  EXPECT_GE(st.fallbacks, 1u);
  EXPECT_EQ(st.free + st.quarantine, 6);
  EXPECT_EQ(nc_->NumSubscriptions(), base + 6);

  // One request per period: the period of the load measures nothing
  // unused, the next one finds 5 of 6 unused and gives back all but the
  // floor, and then the floor and the one in use stay.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(350ms);
    const auto one = Load(1, 1, "core.slow", 5s, {}, false);
    ASSERT_TRUE(one.at(0).result.has_value());
  }
  st = nc_->ReplyStats();
  EXPECT_EQ(st.trimmed, 3u);
  EXPECT_EQ(st.free + st.quarantine, 3);
  EXPECT_EQ(nc_->NumSubscriptions(), base + 3);

  echo.reset();
  nc_->Close();
  EXPECT_EQ(nc_->NumSubscriptions(), 0);
  EXPECT_EQ(nc_->ReplyStats().free + nc_->ReplyStats().quarantine, 0);
}

// The server killed and started again while requests run, with a core whose
// replies lag: requests cut off by the loss end at once, replies the core
// sends after the reconnect find retired inboxes, and afterwards the pooled
// inboxes (resubscribed by the client) answer again.
TEST_P(ReplyPoolTest, ReconnectUnderLoad) {
  nc_->SetReplyPoolSettings({.quarantine = 100ms, .maxInboxes = 1000, .floor = 4, .trimPeriod = 60s});
  auto core = std::make_unique<OddCore>(Connect(server_.Url()), "core.lag", [](const Msg& m) {
    return std::vector<OddCore::Send>{{30ms, m.Data}};
  });

  std::atomic<bool> killed{false};
  std::thread chaos([&] {
    std::this_thread::sleep_for(700ms);
    server_.Kill();
    killed = true;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server_.Restart());
  });
  // Requesters pause while the connection is down instead of spinning.
  const auto got = Load(16, 60, "core.lag", 3s, [&] { return killed && !nc_->IsConnected(); });
  chaos.join();

  int cut = 0;
  for (const Outcome& o : got) {
    if (o.result) {
      EXPECT_EQ(o.result->Data, o.payload) << "on " << o.result->Subject;
      continue;
    }
    const std::string text = o.result.error().message();
    // Cut by the loss, refused while it lasted, or sent as the socket broke.
    EXPECT_TRUE(text == "nats: connection disconnected" || text == "nats: io error" ||
                o.result.error().is(ErrorKind::timeout))
        << text;
    ++cut;
  }
  EXPECT_GE(cut, 1);
  const ReplyPoolStats before = nc_->ReplyStats();
  EXPECT_GE(before.retiredDisconnect, 1u);

  ASSERT_TRUE(WaitFor([&] { return nc_->IsConnected(); }, 10s));
  const auto after = Load(8, 20, "core.lag", 3s);
  for (const Outcome& o : after) {
    ASSERT_TRUE(o.result.has_value()) << o.result.error().message();
    EXPECT_EQ(o.result->Data, o.payload);
  }
  EXPECT_GT(nc_->ReplyStats().reused, before.reused);
}

INSTANTIATE_TEST_SUITE_P(Delivery, ReplyPoolTest,
                         ::testing::Values(Delivery::libraryThread, Delivery::loop, Delivery::lanes),
                         [](const ::testing::TestParamInfo<Delivery>& i) {
                           switch (i.param) {
                             case Delivery::libraryThread: return "LibraryThread";
                             case Delivery::loop: return "Loop";
                             case Delivery::lanes: return "Lanes";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace apigw::messaging::testing
