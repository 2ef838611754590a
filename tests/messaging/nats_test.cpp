// The client against a real nats-server: request/reply in both forms, the
// bounded synchronous subscription, typed subscriptions, reconnection and the
// connection options that reach the server (authentication, TLS).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "messaging/inbox.hpp"
#include "messaging/subject.hpp"
#include "messaging/subscriber.hpp"
#include "nats_fixture.hpp"
#include "test_record.hpp"

namespace apigw::messaging::testing {
namespace {

namespace asio = boost::asio;
using apigw::testing::WaitFor;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Makes a reply subject for one request. The timeout test below pins its shape: _INBOX.controller.
// followed by 22 letters or digits.
std::string NextReply() { return ReplyAddress{}.Generate("kernos", ""); }

std::string Gz(std::string_view s) { return *gzipData(s); }

// Answers a Rec with the same name and count + 1.
std::string Increment(const Msg& m) {
  // A request that does not decode is answered with an empty body. Request leaves its target
  // untouched on such a reply, so the caller sees an unchanged record rather than a timeout.
  auto in = decodePayload<Rec>(m.data);
  if (!in) return "";
  return json::Marshal(Rec{in->name, in->count + 1});
}

TEST_F(NatsTest, RequestDecodesTheReply) {
  auto responder = Responder("svc.inc", Increment);
  // Taken after the responder has subscribed, so the comparison at the end measures the request's
  // own reply subscription and nothing else.
  const int before = nc_->NumSubscriptions();
  Rec target;
  auto r = nc_->Request("svc.inc", Rec{"a", 41}, target, NextReply(), 2s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The responder returns count + 1, so 41 must come back as 42. An unchanged 41 would mean that
  // the request was echoed or the reply never decoded.
  EXPECT_EQ(target, (Rec{"a", 42}));
  EXPECT_EQ(nc_->NumSubscriptions(), before);  // the reply subscription is gone
}

TEST_F(NatsTest, RequestRawTargetTakesTheMessageAsIs) {
  // Compressed on purpose: if a Msg target were decoded like a Rec, data would hold the plain JSON
  // and differ from body.
  const std::string body = Gz("{\"name\":\"raw\"}");
  // The lambda refers to body, which is declared first and so destroyed after the responder's
  // subscription.
  auto responder = Responder("svc.raw", [&](const Msg&) { return body; });
  const std::string reply = NextReply();
  Msg target;
  ASSERT_TRUE(nc_->Request("svc.raw", std::string("x"), target, reply, 2s).has_value());
  // The message carries the subject it arrived on, which is the request's reply subject and not
  // svc.raw.
  EXPECT_EQ(target.subject, reply);
  EXPECT_EQ(target.data, body);  // not decompressed
}

TEST_F(NatsTest, RequestEmptyBodyLeavesTargetUntouched) {
  auto responder = Responder("svc.empty", [](const Msg&) { return std::string(); });
  // Starts with values that no default Rec has, so both a reset and an overwrite of the target
  // would show.
  Rec target{"kept", 7};
  auto r = nc_->Request("svc.empty", Rec{}, target, NextReply(), 2s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(target, (Rec{"kept", 7}));
}

TEST_F(NatsTest, GzipReplyDecodesLikePlainReply) {
  const std::string json = "{\"name\":\"same\",\"count\":3}";
  auto plain = Responder("svc.plain", [&](const Msg&) { return json; });
  auto zipped = Responder("svc.gzip", [&](const Msg&) { return Gz(json); });
  Rec a, b;
  ASSERT_TRUE(nc_->Request("svc.plain", 1, a, NextReply(), 2s).has_value());
  ASSERT_TRUE(nc_->Request("svc.gzip", 1, b, NextReply(), 2s).has_value());
  EXPECT_EQ(a, b);
  // Equality of a and b alone would also hold if neither reply had been decoded and both were
  // still default records, so the value itself is checked too.
  EXPECT_EQ(a, (Rec{"same", 3}));
}

TEST_F(NatsTest, RequestTimesOutNamingTheReplySubject) {
  const std::string reply = NextReply();
  Rec target;
  const auto start = std::chrono::steady_clock::now();
  auto r = nc_->Request("svc.nobody", Rec{}, target, reply, 200ms);
  ASSERT_FALSE(r.has_value());
  // Nobody subscribes to svc.nobody. The lower bound shows that the request waits its full 200 ms
  // instead of failing early for want of a responder.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(r.error().Message(), "timeout waiting for reply on subject " + reply);
  // The previous check compares with the generated subject, whatever it looks like. This one fixes
  // the form of that subject as well.
  EXPECT_THAT(r.error().Message(),
              MatchesRegex("timeout waiting for reply on subject _INBOX\\.controller\\.[0-9A-Za-z]{22}"));
  EXPECT_TRUE(r.error().Is(ErrorKind::timeout));
}

TEST_F(NatsTest, RequestErrors) {
  // The first two bytes are the gzip magic number, so the body is taken for gzip and then fails in
  // the reader. Without them it would go to the JSON decoder and end in a different error.
  auto bad_gzip = Responder("svc.badgz", [](const Msg&) { return std::string("\x1f\x8b not gzip"); });
  auto bad_json = Responder("svc.badjson", [](const Msg&) { return std::string("{bad"); });
  Rec target{"kept", 1};
  const std::string reply = NextReply();
  auto r = nc_->Request("svc.badgz", 1, target, reply, 2s);
  ASSERT_FALSE(r.has_value());
  // The reply subject is part of the message, so a failed request can be told from others to the
  // same service.
  EXPECT_THAT(r.error().Message(), StartsWith("gzip decompress reply on subject " + reply + ": gzip reader: "));
  r = nc_->Request("svc.badjson", 1, target, NextReply(), 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Message(), HasSubstr("invalid character"));
  // Checked once after both failures: neither a broken gzip stream nor broken JSON may write to
  // the target, not even in part.
  EXPECT_EQ(target, (Rec{"kept", 1}));

  // An encoding error comes back unchanged, before anything is sent.
  r = nc_->Request("svc.badjson", std::nan(""), target, NextReply(), 2s);
  // JSON has no form for NaN, so the body cannot be built. The message has no reply subject in
  // front of it, unlike the errors that arise once a reply is involved.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "json: unsupported value: NaN");

  // Spaces are not allowed in a subject, so the request fails while subscribing for the reply. The
  // prefix of the message says that the reply subject is at fault and not svc.badjson.
  r = nc_->Request("svc.badjson", 1, target, "bad reply subject", 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "error subscribing to reply subject bad reply subject: nats: invalid subject");
}

TEST_F(NatsTest, AsyncRequestsManyInFlight) {
  auto responder = Responder("svc.inc", Increment);
  const int before = nc_->NumSubscriptions();
  constexpr int kRequests = 64;
  asio::io_context io;
  // Sized up front: each coroutine keeps a reference to its own element across a suspension, and a
  // vector that grew meanwhile would leave those references dangling.
  std::vector<Rec> got(kRequests);
  std::atomic<int> failures{0};
  for (int i = 0; i < kRequests; ++i) {
    // i is captured by value because the bodies start running in io.run(), after the loop has
    // ended. The other captures are locals that outlive that run.
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          // Arguments as named values: g++ 12 mishandles temporaries that
          // live across a co_await.
          const Rec req{"r" + std::to_string(i), i};
          auto op = nc_->RequestOnReplyAsync("svc.inc", req, got[i], NextReply(), 5s);
          auto r = co_await std::move(op);
          if (!r) ++failures;
        },
        asio::detached);
  }
  io.run();  // one thread waits for all 64 replies
  EXPECT_EQ(failures.load(), 0);
  // Each request carries its own name and count, so a reply handed to the wrong request shows up.
  // Request 5 sends r5 with 5 and must get r5 with 6.
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(got[i], (Rec{"r" + std::to_string(i), i + 1})) << i;
  // Each reply subject lingers a while after its request, then goes.
  EXPECT_EQ(nc_->ReplyStats().lingering, kRequests);
  // The responder is included in before, so the count is back there once all 64 reply subjects
  // have been dropped.
  EXPECT_TRUE(WaitFor([&] { return nc_->NumSubscriptions() == before; }, 5s));
}

TEST_F(NatsTest, AsyncRequestTimeoutAndLateReply) {
  std::mutex mu;
  // Filled by the subscription's handler and read by the coroutine on the test's thread, hence the
  // mutex. Both are declared before the subscription that refers to them, so they are destroyed
  // after it.
  std::vector<std::string> pending;  // reply subjects the slow responder holds on to
  auto slow = nc_->Subscribe("svc.slow", [&](Msg& m) {
    std::lock_guard lock(mu);
    pending.push_back(m.reply);
  });
  ASSERT_TRUE(slow.has_value());
  auto responder = Responder("svc.inc", Increment);

  asio::io_context io;
  const std::string reply = NextReply();
  // The outer optional tells a coroutine that never got this far from a request that ended with an
  // error. Reading the Result without that check could touch an empty optional.
  std::optional<Result<>> late, next;
  Rec target{"kept", 0};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const auto start = std::chrono::steady_clock::now();
        // The responder records the reply subject but sends nothing, so this request can end in no
        // other way than by its timeout.
        auto slow_op = nc_->RequestOnReplyAsync("svc.slow", Rec{"x", 1}, target, reply, 200ms);
        late = co_await std::move(slow_op);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
        {
          // One recorded subject proves that the request was delivered and that silence, not a
          // lost message, caused the timeout. The block ends the lock before the next co_await, so
          // the mutex is not held while suspended.
          std::lock_guard lock(mu);
          EXPECT_EQ(pending.size(), 1u);
        }
        // The answer comes after the request has given up: nobody may get it.
        EXPECT_TRUE(nc_->PublishBytes(reply, "", "{\"name\":\"late\"}").has_value());
        // Flush makes a round trip to the server, so the late answer has been handled there before
        // the next request is sent.
        EXPECT_TRUE(nc_->Flush().has_value());
        Rec other;
        // A second request follows on the same connection to show that the late answer neither
        // disturbs it nor ends up as its reply: other must be y with 2.
        auto next_op = nc_->RequestOnReplyAsync("svc.inc", Rec{"y", 1}, other, NextReply(), 2s);
        next = co_await std::move(next_op);
        EXPECT_EQ(other, (Rec{"y", 2}));
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(late.has_value() && next.has_value());
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error().Message(), "timeout waiting for reply on subject " + reply);
  EXPECT_TRUE(late->error().Is(ErrorKind::timeout));
  // The late answer carries the name late, so a write to the abandoned target would replace kept.
  EXPECT_EQ(target, (Rec{"kept", 0}));
  EXPECT_TRUE(next->has_value());
}

// An io_context's executor whose work, when handed over by a thread other
// than the io_context's runner, is held up first, the way a library thread
// preempted on a loaded machine would hold it.
struct SlowFromOutside {
  // The test fills the fields by position, so their order matters: io_context, runner thread,
  // delay, counter. Copies of the executor share the io_context and the counter through the
  // pointers.
  asio::io_context* io;
  std::thread::id runner;
  std::chrono::milliseconds delay;
  std::atomic<int>* held;  // hand-overs from outside under way

  // Asio asks an executor for its execution context through this query, for instance to find the
  // timer service. Answering with the io_context makes timers on this executor run in the same
  // loop.
  asio::execution_context& query(asio::execution::context_t) const noexcept { return *io; }
  // True for both paths of execute, since each one posts and neither runs f inside the call.
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  // Asio may demand a non-blocking executor before it submits work. This one already is, so it
  // returns itself and the delay stays in force; a plain io_context executor here would bypass it.
  SlowFromOutside require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  template <class F>
  void execute(F f) const {
    // Work submitted by the runner itself goes straight to the queue. Sleeping here would stall
    // the loop, and with it the timeout that is meant to fire during the delay.
    if (std::this_thread::get_id() == runner) {
      asio::post(*io, std::move(f));
      return;
    }
    // Raised before the sleep and lowered after the post, so a count of zero means that no
    // hand-over is still asleep and that what was held is in the queue.
    ++*held;
    // During the sleep the io_context knows nothing of f, so f alone does not keep run() from
    // returning. That is the gap the test aims at.
    std::this_thread::sleep_for(delay);
    asio::post(*io, std::move(f));
    --*held;
  }
  // Asio requires executors to be comparable. Two are equal when they have the same io_context,
  // runner, delay and counter.
  bool operator==(const SlowFromOutside&) const noexcept = default;
};

// A reply whose hand-over to the executor is slow while the timeout fires:
// the timeout, finding the wait done, must not leave the executor without
// work, or run() returns with the request never ended.
TEST_F(NatsTest, SlowReplyHandOverOutlastsTheTimeout) {
  auto responder = Responder("svc.echo", [](const Msg& m) { return m.data; });
  const std::string inboxAddr = nc_->NewRespInbox();
  auto inbox = InboxSubscription::Subscribe(*nc_, inboxAddr);
  ASSERT_TRUE(inbox.has_value());
  // A subject below the inbox's address, so the one inbox subscription receives the reply.
  const std::string inboxReply = inboxAddr + ".1";
  asio::io_context io;
  std::atomic<int> held{0};
  // The runner is this thread, because it calls io.run() below. A reply arrives within moments but
  // is held for 1500 ms, while the timeout fires at 500 ms, so the timeout falls in the middle of
  // the hand-over.
  const SlowFromOutside ex{&io, std::this_thread::get_id(), 1500ms, &held};
  std::optional<Result<Msg>> request, inboxed;
  asio::co_spawn(
      ex,
      [&]() -> asio::awaitable<void> {
        // The first wait covers a request with a reply subject of its own. The second, below,
        // covers the inbox, which has the same race between a reply and its timeout.
        auto op = nc_->RequestMsgOnReplyAsync("svc.echo", "r", NextReply(), 500ms);
        request = co_await std::move(op);
        (*inbox)->Expect(inboxReply);
        // Sent after Expect has named the reply, so the answer cannot get in ahead of the
        // expectation.
        EXPECT_TRUE(nc_->PublishBytes("svc.echo", inboxReply, "i").has_value());
        auto next = (*inbox)->NextMsg(500ms);
        inboxed = co_await std::move(next);
      },
      asio::detached);
  io.run();
  // Recorded before the clean-up loop, which may complete the waits and would otherwise hide that
  // run() came back too early.
  const bool ended = request.has_value() && inboxed.has_value();
  // A run() that came back early left a hand-over behind: let each finish.
  for (int i = 0; i < 2 && !ended; ++i) {
    // Up to two rounds, one for each of the two waits. Once run() has returned for lack of work
    // the io_context counts as stopped, so restart() must come before the next run().
    EXPECT_TRUE(WaitFor([&] { return held == 0; }, 5s));
    io.restart();
    io.run();
  }
  // A hand-over still asleep would use held and io after they are gone, so the test does not go on
  // until none is left.
  EXPECT_TRUE(WaitFor([&] { return held == 0; }, 5s));
  EXPECT_TRUE(ended) << "run() returned before the waits ended";
  // The reply comes well within the timeout, so it wins; the timeout is
  // accepted too, should the machine be that slow.
  ASSERT_TRUE(request.has_value() && inboxed.has_value());
  // Each pair holds a pointer to a result and the body its request sent. svc.echo returns the body
  // unchanged, so that is what a successful wait must hold.
  for (const auto& [r, body] : {std::pair{&*request, "r"}, std::pair{&*inboxed, "i"}}) {
    if (*r) {
      EXPECT_EQ((**r).data, body);
    } else {
      EXPECT_TRUE(r->error().Is(ErrorKind::timeout)) << r->error().Message();
    }
  }
}

// Replies racing their timeouts: every request ends exactly once, with either
// its own reply or the timeout, on an executor run by two threads.
TEST_F(NatsTest, AsyncRequestRacesWithTimeout) {
  auto responder = Responder("svc.echo", [](const Msg& m) { return m.data; });
  asio::io_context io;
  constexpr int kRequests = 300;
  std::atomic<int> replies{0}, timeouts{0}, wrong{0}, done{0};
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          const std::string body = "m" + std::to_string(i);
          // The timeouts are spread from 500 microseconds for i = 0 to 500 + 299 * 5 = 1995 for
          // the last, so that they fall around the time a reply takes.
          auto op = nc_->RequestMsgOnReplyAsync("svc.echo", body, NextReply(), std::chrono::microseconds(500 + i * 5));
          auto r = co_await std::move(op);
          // The body is compared as well, so a reply delivered to another request counts as wrong
          // and not as a success.
          if (r && r->data == body) {
            ++replies;
          } else if (!r && r.error().Is(ErrorKind::timeout)) {
            ++timeouts;
          } else {
            ++wrong;
          }
          ++done;
        },
        asio::detached);
  }
  // With a second thread in run(), a reply and a timeout of the same request can be handled at the
  // same moment. A single thread would put them one after the other.
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  EXPECT_EQ(done.load(), kRequests);
  EXPECT_EQ(wrong.load(), 0);
  // How many requests fall on either side depends on the machine, so the test checks the sum and
  // not the split.
  EXPECT_EQ(replies.load() + timeouts.load(), kRequests);
  // The one subscription that remains is the responder's.
  EXPECT_TRUE(WaitFor([&] { return nc_->NumSubscriptions() == 1; }, 5s));  // once the subjects stopped lingering
}

// The server going away while requests and an inbox wait for replies: every
// wait ends at once with the client's error instead of its timeout, a request
// made while the connection is down is not sent at all (the library would
// keep it for after the reconnect), and once the connection is back requests
// are answered again.
TEST_F(NatsTest, WaitsEndWhenTheConnectionGoes) {
  // The silent service has a connection of its own, so its subscription and traffic stay out of
  // the counts of nc_.
  auto listener = Connect(server_.Url());
  ASSERT_NE(listener, nullptr);
  std::atomic<int> heard{0};
  auto silent = listener->Subscribe("svc.silent", [&](Msg&) { ++heard; });
  ASSERT_TRUE(silent.has_value());
  ASSERT_TRUE(listener->Flush().has_value());
  auto inbox = InboxSubscription::Subscribe(*nc_, nc_->NewRespInbox());
  ASSERT_TRUE(inbox.has_value());

  constexpr int kRequests = 8;
  std::mutex mu;
  std::vector<Result<Msg>> ended;
  std::optional<Result<Msg>> whileDown;
  asio::io_context io;
  // Runs the waits on a thread of its own until the test ends, however it ends.
  struct Runner {
    // Members are initialised in the order of their declaration, so the work guard exists before
    // the thread enters run(). Otherwise run() could find nothing to do and return before the
    // first request is spawned.
    explicit Runner(asio::io_context& io) : io(io), work(asio::make_work_guard(io)), thread([&io] { io.run(); }) {}
    ~Runner() {
      // The work guard and possibly unfinished 60 s waits would keep run() going, so it has to be
      // stopped before the join. The runner is declared after io, mu and ended and is therefore
      // destroyed before them.
      io.stop();
      thread.join();
    }
    asio::io_context& io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
  } runner(io);
  // Called on the runner's thread while the test's thread polls the size of ended, so both sides
  // take the lock.
  auto record = [&](Result<Msg> r) {
    std::lock_guard lock(mu);
    ended.push_back(std::move(r));
  };
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto op = nc_->RequestMsgOnReplyAsync("svc.silent", "x", NextReply(), 60s);
          record(co_await std::move(op));
        },
        asio::detached);
  }
  (*inbox)->Expect("never.answered");
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto op = (*inbox)->NextMsg(60s);
        record(co_await std::move(op));
      },
      asio::detached);
  // Eight messages heard by the listener mean that all eight requests went through the server and
  // now wait for an answer. Killing the server earlier could catch some of them before they were
  // sent.
  ASSERT_TRUE(WaitFor([&] { return heard == kRequests; }, 5s));

  const auto lost = std::chrono::steady_clock::now();
  server_.Kill();
  const bool allEnded = WaitFor(
      [&] {
        std::lock_guard lock(mu);
        // The eight requests and the one wait on the inbox, nine in all.
        return ended.size() == kRequests + 1;
      },
      20s);
  EXPECT_TRUE(allEnded);
  // Well below the 60 s timeouts, so the waits were ended by the loss and not by their timers. The
  // poll above allows 20 s, which lets a late end be told from none at all.
  EXPECT_LT(std::chrono::steady_clock::now() - lost, 10s);
  {
    std::lock_guard lock(mu);
    for (const auto& r : ended) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), "nats: connection disconnected");
    }
  }

  // The waits may end before the connection reports itself as down. The next part needs it down,
  // or the request would simply be sent.
  ASSERT_TRUE(WaitFor([&] { return !nc_->IsConnected(); }, 5s));
  // Compared after the refused request: an unchanged count of outgoing messages shows that nothing
  // was published, not even into the library's buffer for the reconnect.
  const std::uint64_t sentBefore = nc_->Stats().outMsgs;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto op = nc_->RequestMsgOnReplyAsync("svc.silent", "x", NextReply(), 60s);
        auto r = co_await std::move(op);
        std::lock_guard lock(mu);
        whileDown = std::move(r);
      },
      asio::detached);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard lock(mu);
        // Polled under the lock because the coroutine fills the result on the runner's thread.
        return whileDown.has_value();
      },
      10s));
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(whileDown->has_value());
    EXPECT_EQ(whileDown->error().Message(), "nats: connection disconnected");
  }
  EXPECT_EQ(nc_->Stats().outMsgs, sentBefore);

  ASSERT_TRUE(server_.Restart());
  ASSERT_TRUE(WaitFor([&] { return nc_->IsConnected(); }, 10s));
  // Made after the reconnect because Responder flushes, which needs a live server to answer.
  auto responder = Responder("svc.inc", Increment);
  Rec target;
  auto r = nc_->Request("svc.inc", Rec{"back", 1}, target, NextReply(), 5s);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(target, (Rec{"back", 2}));
}

// Close waits for the library's last call of the connection's handlers, and
// a watch hears the close until it is ended.
TEST_F(NatsTest, CloseReturnsOnceTheHandlersAreDone) {
  std::mutex mu;
  std::vector<std::string> heard;
  std::atomic<int> ended{0};
  // The handler may run on a library thread, hence the lock around heard.
  auto watch = nc_->WatchConnectionLoss([&](const Error& e) {
    std::lock_guard lock(mu);
    heard.push_back(e.Message());
  });
  auto gone = nc_->WatchConnectionLoss([&](const Error&) { ++ended; });
  // Ended before the close, so its handler must stay silent and the counter at zero.
  gone.reset();

  nc_->Close();
  {
    // No waiting: the disconnected and the closed handler have both run.
    std::lock_guard lock(mu);
    // The loss is reported twice, once by each handler. Both run after the close has begun, so
    // both carry the closed error and not the disconnected one.
    EXPECT_EQ(heard, (std::vector<std::string>{"nats: connection closed", "nats: connection closed"}));
  }
  EXPECT_EQ(ended.load(), 0);
  const auto start = std::chrono::steady_clock::now();
  nc_->Close();  // closed already: nothing to wait for
  // The handlers do not run a second time, so a Close that waited for them again would hang. The
  // bound catches that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(NatsTest, SubSyncWithBufferDropsBeyondItsSize) {
  // Room for one pending message: first takes it, and second arrives with the buffer full and is
  // dropped.
  auto sub = nc_->SubSyncWithBuffer("inbox.one.*", 1);
  ASSERT_TRUE(sub.has_value()) << sub.error().Message();
  ASSERT_TRUE(nc_->PublishBytes("inbox.one.a", "", "first").has_value());
  ASSERT_TRUE(nc_->PublishBytes("inbox.one.b", "", "second").has_value());
  ASSERT_TRUE(nc_->Flush().has_value());  // both have reached the client by now

  auto m = (*sub)->NextMsg(1s);
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  EXPECT_EQ(m->data, "first");
  EXPECT_EQ(m->subject, "inbox.one.a");
  // A timeout here is the proof of the drop, since second was delivered to the client but not
  // kept.
  auto none = (*sub)->NextMsg(100ms);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "nats: timeout");
  EXPECT_TRUE(none.error().Is(ErrorKind::timeout));
  // The drop is reported through the connection's asynchronous error handler, so its log line can
  // appear after NextMsg has returned and has to be waited for.
  EXPECT_TRUE(WaitFor(
      [] { return Logged("NATS async error on subject inbox.one.* nats: slow consumer, messages dropped"); }, 5s));
}

TEST_F(NatsTest, SyncSubscriptionLifecycle) {
  const int before = nc_->NumSubscriptions();
  auto sub = nc_->SubSync("sync.sub");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ((*sub)->Subject(), "sync.sub");
  EXPECT_EQ(nc_->NumSubscriptions(), before + 1);
  // The reply subject is just a label here; nobody subscribes to r.1. The test checks that it
  // travels with the message.
  ASSERT_TRUE(nc_->PublishRequest("sync.sub", "r.1", std::string("hi")).has_value());
  auto m = (*sub)->NextMsg(2s);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->reply, "r.1");
  EXPECT_EQ(m->data, "hi");

  ASSERT_TRUE((*sub)->Unsubscribe().has_value());
  // The count drops at once, with no waiting, unlike the lingering reply subjects of the
  // asynchronous requests.
  EXPECT_EQ(nc_->NumSubscriptions(), before);
  auto again = (*sub)->Unsubscribe();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "nats: invalid subscription");
  // A wait on the ended subscription must come back with an error and not hand out a message.
  EXPECT_FALSE((*sub)->NextMsg(10ms).has_value());
  // Destroying the object after an explicit Unsubscribe must not take it off the count a second
  // time.
  sub->reset();
  EXPECT_EQ(nc_->NumSubscriptions(), before);
}

TEST_F(NatsTest, QueueSubscribersShareTheMessages) {
  std::atomic<int> a{0}, b{0};
  // Both subscriptions join the queue group workers, so the server gives each message to one of
  // them. How it splits the 50 is up to the server and is not checked.
  auto qa = nc_->QueueSubscribe("work", "workers", [&](Msg&) { ++a; });
  auto qb = nc_->QueueSubscribe("work", "workers", [&](Msg&) { ++b; });
  ASSERT_TRUE(qa.has_value() && qb.has_value());
  ASSERT_TRUE(nc_->Flush().has_value());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(nc_->Publish("work", i).has_value());
  ASSERT_TRUE(WaitFor([&] { return a + b == 50; }, 5s));
  qa->reset();
  qb->reset();
  // Counted again after both subscriptions have ended: if messages had gone to both members, the
  // sum could pass through 50 on its way to 100 and satisfy the poll above.
  EXPECT_EQ(a + b, 50);
}

TEST_F(NatsTest, PublishGzipSendsAGzipStream) {
  auto sub = nc_->SubSync("zipped");
  ASSERT_TRUE(sub.has_value());
  ASSERT_TRUE(nc_->PublishGzip("zipped", Rec{"z", 9}).has_value());
  ASSERT_TRUE(nc_->Publish("zipped", Rec{"p", 1}).has_value());
  auto z = (*sub)->NextMsg(2s);
  auto p = (*sub)->NextMsg(2s);
  ASSERT_TRUE(z.has_value() && p.has_value());
  EXPECT_TRUE(isGzipped(z->data));
  // decodePayload unpacks gzip by itself, so the line before checks the raw bytes first. This line
  // alone would accept uncompressed JSON too.
  EXPECT_EQ(*decodePayload<Rec>(z->data), (Rec{"z", 9}));
  EXPECT_EQ(p->data, "{\"name\":\"p\",\"count\":1}");  // never compressed unasked
}

// Collects what the two typed handlers receive. They hold it by shared_ptr, so it lives as long as
// a handler that may still write to it, and one mutex guards all three lists.
struct Received {
  std::mutex mu;
  std::vector<std::string> texts;
  std::vector<std::optional<Rec>> recs;
  std::vector<std::string> replies;
  std::size_t Count() {
    std::lock_guard lock(mu);
    return texts.size() + recs.size();
  }
};

TEST_F(NatsTest, TypedSubscriptions) {
  auto got = std::make_shared<Received>();
  // With std::string as the payload type the body is passed on as text and not parsed, so even
  // broken JSON reaches the handler.
  auto text = SubscribePayload<std::string>(*nc_, "typed.text",
                                            [got](const std::string&, const std::string& reply, const std::string& v) {
                                              std::lock_guard lock(got->mu);
                                              got->texts.push_back(v);
                                              got->replies.push_back(reply);
                                            });
  // An optional payload lets a handler tell the JSON value null, which arrives as an empty
  // optional, from a record.
  auto rec = SubscribePayload<std::optional<Rec>>(
      *nc_, "typed.rec", [got](const std::string& subject, const std::string&, const std::optional<Rec>& v) {
        EXPECT_EQ(subject, "typed.rec");
        std::lock_guard lock(got->mu);
        got->recs.push_back(v);
      });
  ASSERT_TRUE(text.has_value() && rec.has_value());
  EXPECT_TRUE(Logged("subscribed to: typed.text"));
  ASSERT_TRUE(nc_->Flush().has_value());

  ASSERT_TRUE(nc_->PublishRequest("typed.text", "r.9", "not {json").has_value());
  // Compressed text is unpacked before the handler sees it, so the type of the payload and its
  // compression are independent.
  ASSERT_TRUE(nc_->PublishGzip("typed.text", "zipped text").has_value());
  ASSERT_TRUE(nc_->Publish("typed.rec", "{\"count\": \"bad\"}").has_value());  // dropped
  ASSERT_TRUE(nc_->Publish("typed.rec", "\x1f\x8b broken").has_value());       // dropped
  ASSERT_TRUE(nc_->Publish("typed.rec", "null").has_value());
  ASSERT_TRUE(nc_->PublishGzip("typed.rec", Rec{"g", 2}).has_value());
  // Two texts and two records; the two bad messages add nothing. They were sent before the good
  // records on the same subject, so they have been dealt with by the time the count reaches four.
  ASSERT_TRUE(WaitFor([&] { return got->Count() == 4; }, 5s));

  std::lock_guard lock(got->mu);
  EXPECT_THAT(got->texts, ::testing::ElementsAre("not {json", "zipped text"));
  // The second message was published without a reply subject, which the handler receives as an
  // empty string.
  EXPECT_THAT(got->replies, ::testing::ElementsAre("r.9", ""));
  ASSERT_EQ(got->recs.size(), 2u);  // per subscription in order: the bad ones never arrived
  EXPECT_FALSE(got->recs[0].has_value());
  EXPECT_EQ(got->recs[1], (Rec{"g", 2}));
  EXPECT_TRUE(
      Logged("could not unmarshal JSON for subject typed.rec into type *apigw::messaging::testing::Rec: "
             "json: cannot unmarshal string into"));
  EXPECT_TRUE(Logged(
      "could not unmarshal JSON for subject typed.rec into type *apigw::messaging::testing::Rec: gzip reader: "));
}

TEST_F(NatsTest, SubscriberKeepsTheFirstError) {
  // Shared with the handler by value, because copies of the handler live in the subscribers.
  auto count = std::make_shared<std::atomic<int>>(0);
  PayloadHandler<std::string> h = [count](const std::string&, const std::string&, const std::string&) { ++*count; };
  auto s = NewSubscriber(*nc_);
  // The first call subscribes, the second fails on the space in its subject, and the third must do
  // nothing because an error is already stored. One subscription is therefore left, and the error
  // is that of the second call.
  s.AddPayload<std::string>("chain.a", h)
      .AddPayload<std::string>("bad subject", h)
      .AddPayload<std::string>("chain.b", h);
  ASSERT_TRUE(s.Err().has_value());
  EXPECT_EQ(s.Err()->Message(), "nats: invalid subject");
  ASSERT_EQ(s.Subscriptions().size(), 1u);
  EXPECT_EQ(s.Subscriptions()[0]->Subject(), "chain.a");

  auto ok = NewSubscriber(*nc_);
  ok.AddPayload<std::string>("chain.a", h).AddPayload<std::string>("chain.b", h);
  EXPECT_FALSE(ok.Err().has_value());
  ASSERT_TRUE(nc_->Flush().has_value());
  // Sent on chain.b, where ok is the one subscriber. s still holds chain.a, so a message there
  // would run the handler twice.
  ASSERT_TRUE(nc_->Publish("chain.b", "x").has_value());
  EXPECT_TRUE(WaitFor([&] { return *count == 1; }, 5s));
}

TEST_F(NatsTest, ReconnectsAfterServerRestart) {
  std::atomic<int> got{0};
  auto sub = nc_->Subscribe("after.restart", [&](Msg&) { ++got; });
  ASSERT_TRUE(sub.has_value());
  ASSERT_TRUE(nc_->Flush().has_value());
  EXPECT_TRUE(nc_->IsConnected());

  server_.Stop();
  // The state of the connection and the log line from its handler change at different moments, so
  // each is waited for on its own.
  EXPECT_TRUE(WaitFor([&] { return !nc_->IsConnected(); }, 5s));
  EXPECT_TRUE(WaitFor([] { return Logged("Disconnected from NATS: connection lost"); }, 5s));
  ASSERT_TRUE(server_.Restart());
  ASSERT_TRUE(WaitFor([&] { return nc_->IsConnected(); }, 10s));
  // A lower bound, since a connection that drops again while the server comes up would count more
  // than once.
  EXPECT_GE(nc_->Stats().reconnects, 1u);
  EXPECT_TRUE(WaitFor([&] { return Logged("Reconnected to NATS: " + server_.Url()); }, 5s));

  // The subscription was made again on the new server.
  ASSERT_TRUE(nc_->Publish("after.restart", 1).has_value());
  // The test does not subscribe again after the restart, so the message can arrive only if the
  // client restored the subscription.
  EXPECT_TRUE(WaitFor([&] { return got == 1; }, 5s));
}

// Reconnect watches hear each return of the main connection, never its first
// connect nor a lane's return, and nothing once their watch is gone; only the
// main connection logs its return.
TEST_F(NatsTest, ReconnectWatchHearsTheMainConnectionOnly) {
  // The server's monitoring port. Its /connz page lists the open connections, which is how the
  // test can see the lanes from outside the client.
  const int monitor = apigw::testing::FreeLoopbackPort();
  apigw::testing::NatsServer server({"-m", std::to_string(monitor)});
  ASSERT_TRUE(server.Started());
  // Declared before nc, so the loops still run while the connection is torn down.
  LoopThread main, lane1, lane2;
  // Three loops, the first of them the main connection's own. The other two get a lane each, which
  // makes three connections in all.
  asio::io_context* const loops[] = {&main.Io(), &lane1.Io(), &lane2.Io()};
  auto opts = ClientOpts(2s, 50ms, 20s, "", "", "", "", "watch-test", false, 2);
  auto nc = ConnectNats(server.Url(), opts.options, &main.Io(), loops);
  ASSERT_TRUE(nc.has_value()) << nc.error().Message();
  // The main connection and its two lanes, as the server sees them.
  auto connections = [&] {
    const std::string connz = apigw::testing::HttpGetLoopback(monitor, "/connz");
    const std::string name = "\"name\": \"watch-test-";
    int n = 0;
    // Counts the connections whose name starts with watch-test-. Each step resumes one character
    // past the last match, so it finds the next one and ends at npos.
    for (auto at = connz.find(name); at != std::string::npos; at = connz.find(name, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return connections() == 3; }, 10s));
  const std::string back = "Reconnected to NATS: " + server.Url();
  // Counts matching lines instead of asking whether one exists, so that a second line written by a
  // lane would show. The URL in the text keeps out reconnects to other servers.
  auto logged = [&] {
    const log::Saved saved = log::GetHistory();
    int n = 0;
    if (saved.infos)
      for (const log::Msg& m : *saved.infos) n += m.text.find(back) != std::string::npos;
    return n;
  };
  // The log history is shared by the whole test process, so the test works with differences from
  // this count.
  const int loggedBefore = logged();

  std::atomic<int> heard{0}, ended{0};
  auto watch = (*nc)->WatchReconnect([&] { ++heard; });
  (*nc)->WatchReconnect([&] { ++ended; }).reset();
  // Two rounds show that a watch stays in place after its first call. After round 2 both heard and
  // the number of new log lines must be 2; a report from each lane as well would have made heard
  // 6.
  for (int round = 1; round <= 2; ++round) {
    server.Stop();
    ASSERT_TRUE(WaitFor([&] { return !(*nc)->IsConnected(); }, 5s));
    ASSERT_TRUE(server.Restart());
    // Waits for all three connections and not just the main one. Otherwise a lane could return
    // after the check and its wrong report would go unseen.
    ASSERT_TRUE(WaitFor([&] { return connections() == 3 && heard == round; }, 10s)) << heard;
    std::this_thread::sleep_for(200ms);  // a lane's handler would have run by now
    EXPECT_EQ(heard, round);
    EXPECT_TRUE(WaitFor([&] { return logged() == loggedBefore + round; }, 5s)) << logged() - loggedBefore;
  }
  EXPECT_EQ(ended, 0);
}

TEST_F(NatsTest, ConnectionFacts) {
  EXPECT_TRUE(Logged("Connected to NATS: " + server_.Url()));
  // 1024 * 1024 = 1048576 bytes, the default limit of nats-server, which the client learns when it
  // connects.
  EXPECT_EQ(nc_->MaxPayload(), 1024 * 1024);
  EXPECT_THAT(nc_->Servers(), ::testing::Contains(server_.Url()));
  EXPECT_THAT(nc_->NewRespInbox(), MatchesRegex("_INBOX\\.[0-9A-Za-z]{22}"));
  // The counters run from the moment of connecting, so the test compares differences.
  const ConnStats before = nc_->Stats();
  auto sub = nc_->SubSync("count.me");
  ASSERT_TRUE(sub.has_value());
  // A string is sent as its bare bytes: 3 messages of 5 bytes give the 15 checked below. Encoded
  // as JSON, the quotes would make it 7 bytes each and 21 in all.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(nc_->Publish("count.me", std::string("12345")).has_value());
  // Taking all three messages first makes sure that the incoming counters have seen them.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*sub)->NextMsg(2s).has_value());
  const ConnStats after = nc_->Stats();
  EXPECT_EQ(after.outMsgs - before.outMsgs, 3u);
  EXPECT_EQ(after.outBytes - before.outBytes, 15u);
  EXPECT_EQ(after.inMsgs - before.inMsgs, 3u);
  EXPECT_EQ(after.inBytes - before.inBytes, 15u);

  nc_->Close();
  EXPECT_FALSE(nc_->IsConnected());
  auto r = nc_->Publish("count.me", 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "nats: connection closed");
}

TEST_F(NatsTest, ServerListForms) {
  // No scheme, spaces and empty entries around it.
  auto bare = Connect(" ," + server_.Url().substr(7) + " ,");
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->IsConnected());
  // With the blanks and commas removed no server is left. That must end as an error and not as a
  // connection to some default.
  auto none = ConnectNats(" , ", {});
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error().Message(), StartsWith("nats: "));
}

TEST(NatsAuth, UserAndPasswordInTheURL) {
  apigw::testing::NatsServer server({"--user", "gw", "--pass", "s3cret"});
  ASSERT_TRUE(server.Started());
  const std::string hostport = "127.0.0.1:" + std::to_string(server.Port());
  // The token is left empty, so the credentials can reach the server through the URL alone.
  auto opts = ClientOpts(2s, 50ms, 20s, "", "", "", "", "apigw", false, 2);
  auto ok = ConnectNats("nats://gw:s3cret@" + hostport, opts.options);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_TRUE((*ok)->IsConnected());
  // The same options as before; just the password in the URL differs, so the refusal is due to
  // that.
  auto bad = ConnectNats("nats://gw:wrong@" + hostport, opts.options);
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Message(), StartsWith("nats: authentication violation"));
}

TEST(NatsAuth, Token) {
  apigw::testing::NatsServer server({"--auth", "tok3n"});
  ASSERT_TRUE(server.Started());
  auto with = ClientOpts(2s, 50ms, 20s, "", "", "", "tok3n", "apigw", false, 2);
  auto ok = ConnectNats(server.Url(), with.options);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_TRUE((*ok)->IsConnected());
  // Without a token and with a wrong one are separate cases: in the first the client sends no
  // token, in the second the server has to compare and refuse.
  auto without = ClientOpts(2s, 50ms, 20s, "", "", "", "", "apigw", false, 2);
  EXPECT_FALSE(ConnectNats(server.Url(), without.options).has_value());
  auto wrong = ClientOpts(2s, 50ms, 20s, "", "", "", "other", "apigw", false, 2);
  EXPECT_FALSE(ConnectNats(server.Url(), wrong.options).has_value());
}

// Certificates made with the openssl tool, once for the TLS tests.
class NatsTLS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time from writing into each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() / ("apigw-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    // cert.pem is self-signed and so can also serve as the root CA that vouches for it. It names
    // the loopback address, which is what the tests connect to. other.pem has a key of its own and
    // vouches for nothing but itself.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        d + "/key.pem -out " + d +
        "/cert.pem >/dev/null 2>&1 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other -keyout " +
        d + "/other-key.pem -out " + d + "/other.pem >/dev/null 2>&1";
    // The two commands are joined with &&, so zero means that both pairs were made.
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  void SetUp() override {
    // A machine without a usable openssl skips these tests instead of failing them.
    if (!made_) GTEST_SKIP() << "openssl could not make test certificates";
  }

  static std::string File(const char* name) { return (dir_ / name).string(); }

  static Result<std::unique_ptr<NatsWrapper>> Try(const std::string& url, const std::string& ca,
                                                  const std::string& cert, const std::string& key, bool insecure) {
    auto o = ClientOpts(2s, 50ms, 20s, ca, cert, key, "", "apigw", insecure, 2);
    // Paths to bad files are no error at this stage. They are reported by ConnectNats, which is
    // what the test of file errors relies on.
    EXPECT_FALSE(o.err.has_value());
    return ConnectNats(url, o.options);
  }

  static inline std::filesystem::path dir_;
  static inline bool made_ = false;
};

TEST_F(NatsTLS, RootCAInsecureAndNeither) {
  apigw::testing::NatsServer server({"--tls", "--tlscert", File("cert.pem"), "--tlskey", File("key.pem")});
  ASSERT_TRUE(server.Started());
  auto ca = Try(server.Url(), File("cert.pem"), "", "", false);
  ASSERT_TRUE(ca.has_value()) << ca.error().Message();
  EXPECT_TRUE((*ca)->IsConnected());
  // No root CA is given, so the self-signed certificate could not be verified. The connection
  // succeeds because insecure turns that verification off.
  auto insecure = Try(server.Url(), "", "", "", true);
  ASSERT_TRUE(insecure.has_value()) << insecure.error().Message();
  EXPECT_FALSE(Try(server.Url(), File("other.pem"), "", "", false).has_value());  // wrong CA
  // Neither a root CA nor insecure: the self-signed certificate is not known to the system's
  // store, so the handshake must fail.
  EXPECT_FALSE(Try(server.Url(), "", "", "", false).has_value());
}

TEST_F(NatsTLS, ClientCertificate) {
  // With --tlsverify the server demands a client certificate signed by the given CA. The
  // self-signed cert.pem plays all three parts: server certificate, client certificate and CA.
  apigw::testing::NatsServer server(
      {"--tlsverify", "--tlscert", File("cert.pem"), "--tlskey", File("key.pem"), "--tlscacert", File("cert.pem")});
  ASSERT_TRUE(server.Started());
  auto with = Try(server.Url(), File("cert.pem"), File("cert.pem"), File("key.pem"), false);
  ASSERT_TRUE(with.has_value()) << with.error().Message();
  EXPECT_TRUE((*with)->IsConnected());
  // Only one of certificate and key: no client certificate, so the server refuses.
  EXPECT_FALSE(Try(server.Url(), File("cert.pem"), File("cert.pem"), "", false).has_value());
}

TEST_F(NatsTLS, OnlyCertificateOrKeyMeansPlainConnection) {
  apigw::testing::NatsServer server;
  ASSERT_TRUE(server.Started());
  // A certificate without its key does not switch TLS on by itself. If it did, the handshake with
  // this plain server would fail.
  auto r = Try(server.Url(), "", File("cert.pem"), "", false);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE((*r)->IsConnected());
}

TEST_F(NatsTLS, FileErrors) {
  const std::string missing = File("missing.pem");
  const std::string empty = File("empty.pem");
  const std::string junk = File("junk.pem");
  { std::ofstream(empty).flush(); }
  { std::ofstream(junk) << "no certificate here\n"; }
  // The first three fields go to Try in this order, and want is the complete error message. The
  // cases cover the root CA first, then the certificate, the key, and last a readable pair that
  // does not belong together.
  struct Case {
    std::string ca, cert, key, want;
  } cases[] = {
      {missing, "", "", "nats: error loading or parsing rootCA file: open " + missing + ": no such file or directory"},
      {empty, "", "", "nats: error loading or parsing rootCA file: " + empty + ": file is empty"},
      {junk, "", "", "nats: failed to parse root certificate from \"" + junk + "\""},
      {"", missing, File("key.pem"),
       "nats: error loading client certificate: open " + missing + ": no such file or directory"},
      {"", File("cert.pem"), missing,
       "nats: error loading client certificate: open " + missing + ": no such file or directory"},
      {"", junk, File("key.pem"),
       "nats: error loading client certificate: tls: failed to find any PEM data in certificate input"},
      {"", File("cert.pem"), junk,
       "nats: error loading client certificate: tls: failed to find any PEM data in key input"},
      {"", File("cert.pem"), File("other-key.pem"),
       "nats: error loading client certificate: tls: private key does not match public key"},
  };
  for (const auto& c : cases) {
    // No test server is started here. The exact message shows that the files are checked before a
    // connection is attempted, since otherwise the result would be a connection error.
    auto r = Try("nats://127.0.0.1:1", c.ca, c.cert, c.key, false);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace apigw::messaging::testing
