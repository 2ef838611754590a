// Reply subjects against a real nats-server and a core that misbehaves:
// answers twice, after the timeout, or across a restart of the server, and a
// peer that sends junk to reply subjects it saw earlier. Whatever they do, a
// request gets its own reply or an error, never another request's reply nor
// the junk, and what reaches a subject no request waits on is counted. Each
// case runs with the replies delivered by the library's thread, collected by
// the loop serving the connection, and collected by two loops with a
// connection each.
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
#include <iterator>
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
        timer->async_wait([timer, weak, reply = m.reply, body = std::move(s.body)](boost::system::error_code ec) {
          if (ec) return;
          if (auto c = weak.lock()) (void)c->PublishBytes(reply, "", body);
        });
      }
    });
    EXPECT_TRUE(sub.has_value());
    if (sub) sub_ = std::move(*sub);
    EXPECT_TRUE(nc_->Flush().has_value());
  }

  // Connected again, with its subscription back at the server.
  bool Ready() const { return nc_->IsConnected() && nc_->Flush().has_value(); }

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

class ReplyInboxesTest : public NatsTest, public ::testing::WithParamInterface<Delivery> {
 protected:
  void SetUp() override {
    NatsTest::SetUp();
    if (GetParam() == Delivery::libraryThread) return;
    const int n = GetParam() == Delivery::lanes ? 2 : 1;
    std::vector<asio::io_context*> raw;
    for (int i = 0; i < n; ++i) {
      loops_.push_back(std::make_unique<LoopThread>());
      raw.push_back(&loops_.back()->Io());
    }
    auto opts = ClientOpts(2s, 50ms, 20s, "", "", "", "", "apigw-test", false, 2);
    auto nc = ConnectNats(server_.Url(), opts.options, raw.front(), raw);
    ASSERT_TRUE(nc.has_value()) << nc.error().Message();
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
    // The fixture's: a library thread that handed over the last reply may
    // still be inside post() (signalling the context's wake-up) when run() returns.
    asio::io_context& io = loadIo_;
    io.restart();
    std::mutex mu;
    std::vector<Outcome> out;
    std::atomic<int> order{0}, done{0};
    for (int r = 0; r < requesters; ++r) {
      asio::co_spawn(
          loops_.empty() ? io.get_executor() : loops_[spread ? r % loops_.size() : 0]->Io().get_executor(),
          [&, r]() -> asio::awaitable<void> {
            for (int n = 0; n < each; ++n) {
              // Paused without blocking the thread: it may be the one serving the connection.
              for (asio::steady_timer pause(co_await asio::this_coro::executor); hold && hold();) {
                pause.expires_after(5ms);
                co_await pause.async_wait(asio::use_awaitable);
              }
              std::string payload = "r" + std::to_string(r) + "-" + std::to_string(n);
              const int started = order++;
              auto op = nc_->RequestMsgOnReplyInboxAsync(subject, payload, timeout);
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
        loops_.empty() ? io.get_executor() : loops_[0]->Io().get_executor(),
        [&]() -> asio::awaitable<void> {
          auto op = nc_->RequestMsgOnReplyInboxAsync(subject, body, timeout);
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
  asio::io_context loadIo_;  // Load's, without serving loops

  static int Number(const std::string& payload) {
    // "r<k>-<n>": a number per request that spreads the plans over requesters.
    const auto dash = payload.find('-');
    return std::stoi(payload.substr(1, dash - 1)) * 1000 + std::stoi(payload.substr(dash + 1));
  }
};

// Answered twice (the copy right behind the answer, or up to a second
// later), answered only after the timeout and then again, or answered once:
// every reply a request gets is its own, no subject serves two requests, and
// every copy and late answer is counted by what had become of its request.
TEST_P(ReplyInboxesTest, NoReplyEverReachesAnotherRequest) {
  nc_->SetReplyInboxSettings({.linger = 3s, .maxLingering = 4096, .sweepPeriod = 50ms});
  auto sends = [](int n) -> std::vector<Duration> {
    if (n % 11 == 0) return {1000ms, 1500ms};  // after the timeout, and again
    if (n % 7 == 0) return {20ms, 40ms};       // twice, close together
    if (n % 5 == 0) return {20ms, 700ms};      // twice, the copy much later
    return {20ms};
  };
  auto core = OddCore(Connect(server_.Url()), "core.odd", [&](const Msg& m) {
    std::vector<OddCore::Send> out;
    for (Duration d : sends(Number(m.data))) out.push_back({d, m.data});
    return out;
  });

  const std::vector<Outcome> got = Load(24, 40, "core.odd", 500ms);
  ASSERT_EQ(got.size(), 24u * 40u);

  std::set<std::string> subjects;
  std::uint64_t duplicates = 0, afterTimeout = 0;
  int answered = 0;
  for (const Outcome& o : got) {
    const std::uint64_t n = sends(Number(o.payload)).size();
    if (Number(o.payload) % 11 == 0) {
      ASSERT_FALSE(o.result.has_value()) << o.payload << " got " << o.result->data;
    }
    if (o.result) {
      ++answered;
      duplicates += n - 1;
      EXPECT_EQ(o.result->data, o.payload) << "on " << o.result->subject;
      EXPECT_THAT(o.result->subject, MatchesRegex("_INBOX\\.controller\\.[0-9A-Za-z]{22}"));
      EXPECT_TRUE(subjects.insert(o.result->subject).second) << o.result->subject << " served twice";
      continue;
    }
    afterTimeout += n;
    ASSERT_TRUE(o.result.error().Is(ErrorKind::timeout)) << o.result.error().Message();
    const std::string prefix = "timeout waiting for reply on subject ";
    ASSERT_TRUE(o.result.error().Message().starts_with(prefix)) << o.result.error().Message();
    EXPECT_TRUE(subjects.insert(o.result.error().Message().substr(prefix.size())).second);
  }
  // Replies come at once: the load is far from the timeout.
  EXPECT_GT(answered, static_cast<int>(got.size()) * 8 / 10);

  // The copies still planned arrive while their subjects linger.
  auto counted = [&] {
    const ReplyInboxStats st = nc_->ReplyStats();
    return st.strayDuplicate == duplicates && st.strayAfterTimeout == afterTimeout;
  };
  EXPECT_TRUE(WaitFor(counted, 3s));
  const ReplyInboxStats st = nc_->ReplyStats();
  EXPECT_EQ(st.strayDuplicate, duplicates);
  EXPECT_EQ(st.strayAfterTimeout, afterTimeout);
  EXPECT_EQ(st.strayUnknown, 0u);
  EXPECT_EQ(st.created, got.size());
  EXPECT_EQ(st.inUse, 0);
}

// A peer that saw earlier requests sends junk to their reply subjects, again
// and again, while requests keep coming: none of them takes the junk.
TEST_P(ReplyInboxesTest, JunkOnEarlierSubjectsAnswersNothing) {
  struct Seen {
    std::mutex mu;
    std::vector<std::string> subjects;  // answered, and the answer past the server
  };
  auto seen = std::make_shared<Seen>();
  std::shared_ptr<NatsWrapper> coreNc = Connect(server_.Url());
  auto core = coreNc->Subscribe("core.echo", [seen, weak = std::weak_ptr<NatsWrapper>(coreNc)](Msg& m) {
    auto nc = weak.lock();
    if (!nc) return;
    (void)nc->PublishBytes(m.reply, "", m.data);
    (void)nc->Flush();
    std::lock_guard lock(seen->mu);
    seen->subjects.push_back(m.reply);
  });
  ASSERT_TRUE(core.has_value());
  ASSERT_TRUE(coreNc->Flush().has_value());

  auto junkNc = Connect(server_.Url());
  std::atomic<bool> stop{false};
  std::atomic<int> junkSent{0};
  std::thread junk([&] {
    unsigned pick = 12345;
    while (!stop) {
      std::string to;
      {
        std::lock_guard lock(seen->mu);
        if (!seen->subjects.empty()) to = seen->subjects[(pick = pick * 1103515245u + 12345u) % seen->subjects.size()];
      }
      if (!to.empty() && junkNc->PublishBytes(to, "", R"({"RespData":{"n":"JUNK"}})")) ++junkSent;
      std::this_thread::sleep_for(2ms);  // sparse: a subject must be able to serve again before junk finds it
    }
  });
  // Rounds of load until enough junk went out while requests were waiting
  // (a slow machine finishes one round before 50 got sent).
  std::vector<Outcome> got;
  for (int round = 0; round < 20 && (round == 0 || junkSent.load() <= 50); ++round) {
    std::vector<Outcome> more = Load(16, 60, "core.echo", 5s);
    got.insert(got.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  stop = true;
  junk.join();

  for (const Outcome& o : got) {
    ASSERT_TRUE(o.result.has_value()) << o.result.error().Message();
    EXPECT_EQ(o.result->data, o.payload);
  }
  EXPECT_GT(junkSent.load(), 50);
  // What reached a lingering subject is counted; the rest found nobody.
  EXPECT_TRUE(WaitFor([&] { return nc_->ReplyStats().strayDuplicate > 0; }, 2s));
}

// A subject lingers after its request, catching what comes late, and then
// goes; no more than the bound linger; closing ends them all.
TEST_P(ReplyInboxesTest, SubjectsLingerThenGo) {
  nc_->SetReplyInboxSettings({.linger = 400ms, .maxLingering = 3, .sweepPeriod = 20ms});
  auto core = OddCore(Connect(server_.Url()), "core.copy", [](const Msg& m) {
    // The copy while the subject lingers, the last one after it went.
    return std::vector<OddCore::Send>{{0ms, m.data}, {100ms, m.data}, {900ms, m.data}};
  });
  auto echo = Responder("core.echo", [](const Msg& m) { return m.data; });
  const int base = nc_->NumSubscriptions();

  auto a = One("core.copy", "a", 2s);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(a->data, "a");
  EXPECT_EQ(nc_->ReplyStats().lingering, 1);
  EXPECT_EQ(nc_->NumSubscriptions(), base + 1);
  EXPECT_TRUE(WaitFor([&] { return nc_->ReplyStats().lingering == 0 && nc_->NumSubscriptions() == base; }, 2s));
  std::this_thread::sleep_for(600ms);  // the last copy finds nobody
  EXPECT_EQ(nc_->ReplyStats().strayDuplicate, 1u);

  auto silent = One("core.silent", "x", 50ms);
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().Is(ErrorKind::timeout));
  std::set<std::string> subjects;
  for (int i = 0; i < 5; ++i) {
    auto r = One("core.echo", std::to_string(i), 2s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->data, std::to_string(i));
    subjects.insert(r->subject);
  }
  EXPECT_EQ(subjects.size(), 5u);
  ReplyInboxStats st = nc_->ReplyStats();
  EXPECT_EQ(st.lingering, 3);
  EXPECT_EQ(st.created, 7u);
  EXPECT_EQ(nc_->NumSubscriptions(), base + 3);

  echo.reset();
  nc_->Close();
  EXPECT_EQ(nc_->NumSubscriptions(), 0);
  EXPECT_EQ(nc_->ReplyStats().lingering, 0);
}

// The server killed and started again while requests run, with a core whose
// replies lag: requests cut off by the loss end at once, replies the core
// sends after the reconnect find subjects nobody waits on, and afterwards
// requests are answered again.
TEST_P(ReplyInboxesTest, ReconnectUnderLoad) {
  auto core = std::make_unique<OddCore>(Connect(server_.Url()), "core.lag", [](const Msg& m) {
    return std::vector<OddCore::Send>{{30ms, m.data}};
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
      EXPECT_EQ(o.result->data, o.payload) << "on " << o.result->subject;
      continue;
    }
    const std::string text = o.result.error().Message();
    // Cut by the loss, refused while it lasted, or sent as the socket broke.
    EXPECT_TRUE(text == "nats: connection disconnected" || text == "nats: io error" ||
                o.result.error().Is(ErrorKind::timeout))
        << text;
    ++cut;
  }
  EXPECT_GE(cut, 1);
  const ReplyInboxStats before = nc_->ReplyStats();

  // The core's own connection comes back on its own time.
  ASSERT_TRUE(WaitFor([&] { return nc_->IsConnected() && core->Ready(); }, 10s));
  const auto after = Load(8, 20, "core.lag", 3s);
  for (const Outcome& o : after) {
    ASSERT_TRUE(o.result.has_value()) << o.result.error().Message();
    EXPECT_EQ(o.result->data, o.payload);
  }
  EXPECT_EQ(nc_->ReplyStats().created, before.created + after.size());
  // Every connection's losses and returns count, the lane's too.
  const std::uint64_t connections = GetParam() == Delivery::lanes ? 2 : 1;
  EXPECT_TRUE(WaitFor([&] { return nc_->Stats().reconnects >= connections; }, 5s));
  EXPECT_EQ(nc_->Stats().disconnects, connections);
}

INSTANTIATE_TEST_SUITE_P(Delivery, ReplyInboxesTest,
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
