// The inbox pool's arithmetic (creation checks, growth threshold, shrink
// step, hand-back bound, unsubscribe sweep) over a fake client, and the
// inbox's awaitable one-message buffer.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "../auth/logged.hpp"
#include "fake_nats.hpp"
#include "log/log.hpp"
#include "messaging/inbox_pool.hpp"

namespace apigw::messaging::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using auth::testing::LogCount;

// The gateway's settings.
constexpr InboxPool::Settings kGateway{100, 2000, 100, 5s, 60s, 60};

// Gives each test a fake client and an io_context that runs only when the test drives it, so
// posted growth steps and timers stay pending until then. io_ is declared last and so destroyed
// first: handlers still queued in it go while nc_ exists.
class InboxPoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log::SetLogLevel(log::kDebug);
    log::SetHistoryBuffer(1000, 4096, log::kDebug);
  }

  // A refused pool is recorded as a failure and returned as nullptr, because EXPECT_TRUE does not
  // end the test.
  InboxPoolPtr Make(InboxPool::Settings s = kGateway) {
    auto pool = NewInboxPool(nc_, io_.get_executor(), s);
    EXPECT_TRUE(pool.has_value()) << pool.error().Message();
    return pool ? *pool : nullptr;
  }

  // An inbox made outside the pool, as one reserved from an empty pool is.
  Inbox Fresh() {
    // The subscription is made on the address's wildcard, which is why tests deliver to inboxAddr
    // + ".*". The inbox then owns it.
    Inbox in{nc_.NewRespInbox(), nullptr};
    auto sub = InboxSubscription::Subscribe(nc_, in.inboxAddr);
    EXPECT_TRUE(sub.has_value());
    in.subScribeHelper = std::move(*sub);
    return in;
  }

  // Raises the available count to n by handing back fresh inboxes; returns
  // their addresses in order.
  std::vector<std::string> FillTo(InboxPool& pool, int n) {
    // n must not exceed the pool's maxCapacity: beyond that, released inboxes go to the inactive
    // list, the available count stops rising and this loop would not end.
    std::vector<std::string> added;
    while (pool.GetStats().available < n) {
      Inbox in = Fresh();
      added.push_back(in.inboxAddr);
      pool.ReleaseInbox(std::move(in));
    }
    return added;
  }

  // Runs what is ready (a posted growth step), not the sweeper's timers.
  void Drain() {
    // An io_context that ran out of work stays stopped, and poll would then return without running
    // anything.
    io_.restart();
    io_.poll();
  }

  FakeNats nc_;
  asio::io_context io_;
};

TEST_F(InboxPoolTest, CreationChecksSettingsInOrderAndSubscribesNothingOnError) {
  struct Case {
    InboxPool::Settings s;
    const char* error;  // nullptr: accepted
  };
  // The second row breaks all three rules and expects the first message, which fixes the order of
  // the checks. Threshold limits are inclusive, so 0 and 100 are accepted. The message prints one
  // decimal, so -0.25 reads -0.2.
  const Case cases[] = {
      {{200, 100, 100, 5s, 60s, 60}, "initialSize: 200 cannot be greater than maxCapacity: 100"},
      {{200, 100, 300, 5s, 60s, 150}, "initialSize: 200 cannot be greater than maxCapacity: 100"},
      {{10, 100, 20, 5s, 60s, 60}, "scaleDelta: 20 cannot be greater than initialSize: 10"},
      {{10, 100, -1, 5s, 60s, 60}, "scaleDelta: -1 cannot be negative"},
      {{10, 100, 10, 5s, 60s, 150}, "scaleUpThreshold: 150.0 must be between 0.0 and 100"},
      {{10, 100, 10, 5s, 60s, -0.25}, "scaleUpThreshold: -0.2 must be between 0.0 and 100"},
      {{10, 100, 10, 5s, 60s, 0}, nullptr},
      {{10, 100, 10, 5s, 60s, 100}, nullptr},
  };
  for (const Case& c : cases) {
    // The cases share one client, so its call count is compared with the value just before each
    // case.
    const int before = nc_.st->subscribeCalls;
    auto pool = NewInboxPool(nc_, io_.get_executor(), c.s);
    if (c.error) {
      ASSERT_FALSE(pool.has_value()) << c.error;
      EXPECT_EQ(pool.error().Message(), c.error);
      EXPECT_EQ(nc_.st->subscribeCalls, before);
    } else {
      ASSERT_TRUE(pool.has_value()) << pool.error().Message();
      EXPECT_EQ((*pool)->GetStats().available, 10);
    }
  }
}

TEST_F(InboxPoolTest, StartsWithInitialSizeSubscribedOnTheInboxWildcard) {
  auto pool = Make();
  const auto st = pool->GetStats();
  EXPECT_EQ(st.available, 100);
  EXPECT_EQ(st.resizeCounter, 100);
  EXPECT_EQ(st.subscribed, 100u);
  EXPECT_EQ(nc_.Live(), 100);
  Inbox in = pool->ReserveInbox();
  EXPECT_THAT(in.inboxAddr, ::testing::MatchesRegex("_INBOX\\.[0-9A-Za-z]{22}"));
  EXPECT_EQ(in.subScribeHelper != nullptr, true);
  // Each call gives a new address below the inbox's own, so one wildcard subscription serves many
  // requests and their replies can still be told apart. The 23 extra characters are a dot and a
  // 22-character id.
  const std::string a = in.ReplyTo(), b = in.ReplyTo();
  EXPECT_NE(a, b);
  EXPECT_THAT(a, ::testing::StartsWith(in.inboxAddr + "."));
  EXPECT_EQ(a.size(), in.inboxAddr.size() + 23);
  pool->ReleaseInbox(std::move(in));
}

TEST_F(InboxPoolTest, GrowthStartsAboveTheThresholdOnceAndIsNotCountedOnTheRequestPath) {
  auto pool = Make();
  std::vector<Inbox> held;
  for (int i = 0; i < 60; ++i) held.push_back(pool->ReserveInbox());
  // Utilization comes from what is left compared with the initial size: (1 - 40 / 100) * 100 = 60.
  EXPECT_EQ(pool->GetStats().utilization, 60);
  EXPECT_FALSE(pool->GetStats().scaleInProgress);  // 40 left: 60 is not above 60
  held.push_back(pool->ReserveInbox());            // 39 left: 61
  held.push_back(pool->ReserveInbox());            // 38 left: a second decision is skipped
  EXPECT_TRUE(pool->GetStats().scaleInProgress);
  EXPECT_EQ(pool->GetStats().subscribed, 100u);  // none made by the reservations
  // The reservations only posted the growth step; its subscriptions are made here, when the
  // executor runs.
  Drain();
  const auto st = pool->GetStats();
  EXPECT_FALSE(st.scaleInProgress);
  // 38 left plus one step of 100. A second step would have made it 238.
  EXPECT_EQ(st.available, 138);
  EXPECT_EQ(st.resizeCounter, 138);  // what is available, handed-out ones not counted
  EXPECT_EQ(st.subscribed, 200u);
  for (Inbox& in : held) pool->ReleaseInbox(std::move(in));
  // 138 and the 62 handed back, all kept because capacity is 2000.
  EXPECT_EQ(pool->GetStats().available, 200);
}

TEST_F(InboxPoolTest, GrowthStopsAtMaxCapacity) {
  struct Case {
    InboxPool::Settings s;
    std::uint64_t subscribed;  // after crossing the threshold once
  };
  // A step is cut to the room left below maxCapacity. With 10 of 10 there is none; with 10 of 15
  // only five are made although scaleDelta is 10.
  for (const Case& c : {Case{{10, 10, 10, 5s, 60s, 50}, 10}, Case{{10, 15, 10, 5s, 60s, 50}, 15}}) {
    auto pool = Make(c.s);
    // Stops at the first count above the threshold: 5 of 10 left is 50, not above 50, while 4 left
    // is 60.
    std::vector<Inbox> held;
    while (pool->GetStats().available > 4) held.push_back(pool->ReserveInbox());
    Drain();
    EXPECT_EQ(pool->GetStats().subscribed, c.subscribed);
    EXPECT_LE(pool->GetStats().resizeCounter, c.s.maxCapacity);
  }
}

TEST_F(InboxPoolTest, EmptyPoolSubscribesOneForTheCallerAndStartsGrowth) {
  auto pool = Make({2, 10, 2, 5s, 60s, 60});
  Inbox a = pool->ReserveInbox(), b = pool->ReserveInbox();
  Drain();  // the growth step started by the first reservations
  std::vector<Inbox> held;
  while (pool->GetStats().available > 0) held.push_back(pool->ReserveInbox());
  // Taking the last pooled inbox does not count as made on reserve; the counter moves only with
  // the next call.
  const auto before = pool->GetStats();
  // Nothing has been drained since the pool ran empty, so this inbox cannot come from a growth
  // step and must be subscribed within the call.
  Inbox c = pool->ReserveInbox();
  ASSERT_NE(c.subScribeHelper, nullptr);
  EXPECT_EQ(before.madeOnReserve, 0u);
  EXPECT_EQ(pool->GetStats().subscribed, before.subscribed + 1);
  EXPECT_EQ(pool->GetStats().madeOnReserve, 1u);
  EXPECT_TRUE(pool->GetStats().scaleInProgress);
  // When nothing can be subscribed, the result is the empty inbox.
  Drain();
  while (pool->GetStats().available > 0) held.push_back(pool->ReserveInbox());
  // Set high so that each attempt fails, however many the reservation makes.
  nc_.st->failSubscribes = 100;
  Inbox d = pool->ReserveInbox();
  EXPECT_TRUE(d.inboxAddr.empty());
  EXPECT_EQ(d.subScribeHelper, nullptr);
  // An empty inbox taken back could later be handed to a caller with no subscription behind it, so
  // neither count may change.
  const int available = pool->GetStats().available;
  pool->ReleaseInbox(std::move(d));  // ignored
  EXPECT_EQ(pool->GetStats().available, available);
  EXPECT_EQ(pool->GetStats().inactive, 0);
}

TEST_F(InboxPoolTest, FailedSubscriptionsAreDroppedAndLogged) {
  // Set before the pool exists, so that the failures hit its first ten subscriptions. Creation
  // still succeeds, with 10 - 3 = 7 inboxes.
  nc_.st->failSubscribes = 3;
  auto pool = Make({10, 100, 10, 5s, 60s, 60});
  EXPECT_EQ(pool->GetStats().available, 7);
  EXPECT_EQ(pool->GetStats().resizeCounter, 7);
  // The failures of one step are summed up in a single log line.
  EXPECT_EQ(LogCount("could not sync: 3 inboxes for nats inbox pool"), 1);
}

TEST_F(InboxPoolTest, ShrinkStepKeepsTheFrontAndMovesTheBackToInactive) {
  struct Case {
    int available, removed;
  };
  // A step removes scaleDelta plus the remainder of the surplus over initialSize divided by
  // scaleDelta. For 250 the surplus is 150, so 100 + 50 go; for 101 it is 1, so 101 go and the
  // pool is left empty. Without a surplus nothing is removed.
  for (const Case c : {Case{200, 100}, Case{250, 150}, Case{150, 150}, Case{101, 101}, Case{100, 0}}) {
    auto made = Make();
    ASSERT_NE(made, nullptr);
    InboxPool& pool = *made;
    const std::vector<std::string> added = FillTo(pool, c.available);
    const int counter = pool.GetStats().resizeCounter;
    pool.removeInboxesFromPool();
    const auto st = pool.GetStats();
    EXPECT_EQ(st.available, c.available - c.removed) << c.available;
    EXPECT_EQ(st.inactive, c.removed) << c.available;
    // The counter stops at zero when a step removes more than it holds.
    EXPECT_EQ(st.resizeCounter, std::max(0, counter - c.removed)) << c.available;
    // With initialSize or more available, utilization is 0 rather than negative; an empty pool
    // gives 100.
    EXPECT_EQ(st.utilization, st.available < 100 ? (1 - st.available / 100.0) * 100 : 0);
    // The most recently handed back went first: none of them is reserved next.
    if (c.removed > 0 && st.available > 0) {
      // Inboxes are handed back at the end and reserved from the front, so the next one must be
      // one of the pool's original inboxes.
      Inbox next = pool.ReserveInbox();
      EXPECT_EQ(std::find(added.begin(), added.end(), next.inboxAddr), added.end());
      pool.ReleaseInbox(std::move(next));
    }
  }
}

TEST_F(InboxPoolTest, HandBackBeyondCapacityIsUnsubscribedBySweepRetryingFailures) {
  auto pool = Make({2, 3, 1, 5s, 60s, 60});
  FillTo(*pool, 3);
  // The pool is full at three, so these two go to the inactive list. They stay subscribed until a
  // sweep, which makes five live subscriptions.
  pool->ReleaseInbox(Fresh());
  pool->ReleaseInbox(Fresh());
  EXPECT_EQ(pool->GetStats().available, 3);
  EXPECT_EQ(pool->GetStats().inactive, 2);
  const int live = nc_.Live();

  // One of the two unsubscriptions fails. That inbox must stay on the inactive list, or its
  // subscription would be left on the server with nothing to retry it.
  nc_.st->failUnsubscribes = 1;
  pool->removeInboxesFromNats();
  EXPECT_EQ(pool->GetStats().inactive, 1);
  EXPECT_EQ(pool->GetStats().unsubscribed, 1u);
  EXPECT_EQ(LogCount("could not unsubscribe to: 1 inboxes. Last error: nats: connection closed"), 1);
  EXPECT_EQ(nc_.Live(), live - 1);

  // The retry succeeds, leaving only the three pooled inboxes subscribed.
  pool->removeInboxesFromNats();
  EXPECT_EQ(pool->GetStats().inactive, 0);
  EXPECT_EQ(nc_.Live(), live - 2);
}

TEST_F(InboxPoolTest, SweeperShrinksAndUnsubscribesOnItsTimers) {
  auto pool = Make({4, 100, 2, 5ms, 7ms, 60});
  FillTo(*pool, 9);
  // Four from creation and five added. The io_context has not run yet, so no timer can have acted.
  ASSERT_EQ(nc_.Live(), 9);
  // 9 -> 6 (2 + 5 mod 2 removed), then 6 -> 4 (2 + 2 mod 2): settles at initialSize.
  for (int i = 0; i < 200 && (nc_.Live() > 4 || pool->GetStats().available > 4); ++i) io_.run_for(5ms);
  EXPECT_EQ(pool->GetStats().available, 4);
  EXPECT_EQ(pool->GetStats().inactive, 0);
  EXPECT_EQ(nc_.Live(), 4);
  pool.reset();  // the sweeper ends with the pool
  // Longer than both intervals, so a timer still pending gets to expire.
  io_.run_for(20ms);
  // The context stops by itself only when no work is left, so this shows that the sweeper has
  // really finished.
  EXPECT_TRUE(io_.stopped());
}

// The inbox's buffer and its awaitable wait.
class InboxTest : public InboxPoolTest {
 protected:
  // Drives one wait to its end on the test's own thread. The loop stops as soon as the result is
  // stored, so a timer left by the finished wait stays in io_ and can fire during a later call.
  Result<Msg> Await(InboxSubscription& sub, Duration timeout) {
    std::optional<Result<Msg>> out;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { out = co_await sub.NextMsg(timeout); }, asio::detached);
    // Clears the stopped state left by an earlier run; otherwise run_one_for would return 0 at
    // once and the wait would never start.
    io_.restart();
    while (!out && io_.run_one_for(10s) > 0) {
    }
    // Reached without a result when nothing is left to run or no handler became ready for 10s.
    return out ? std::move(*out) : Result<Msg>(Fail("never resumed"));
  }
  Msg On(const std::string& subject, const std::string& data) { return Msg{subject, "", data}; }
  // Waits on `in` while another thread delivers `data` on `reply` after `delay`.
  Result<Msg> AwaitDeliveredLater(const Inbox& in, const std::string& reply, std::string data,
                                  std::chrono::milliseconds delay, Duration timeout) {
    // The fake calls the handler on the delivering thread, so the reply arrives from outside the
    // thread that runs the loop. The lambda refers to this function's arguments, so the thread is
    // joined before returning.
    std::thread t([&] {
      std::this_thread::sleep_for(delay);
      nc_.Deliver(in.inboxAddr + ".*", On(reply, data));
    });
    auto got = Await(*in.subScribeHelper, timeout);
    t.join();
    return got;
  }
};

TEST_F(InboxTest, KeepsOnlyTheExpectedReplyAndOneMessage) {
  Inbox in = Fresh();
  const std::string wild = in.inboxAddr + ".*";
  const std::string early = in.ReplyTo(), now = in.ReplyTo();
  in.subScribeHelper->Expect(early);
  nc_.Deliver(wild, On(early, "late"));  // held until the next Expect
  in.subScribeHelper->Expect(now);       // drops it
  nc_.Deliver(wild, On(early, "late again"));
  nc_.Deliver(wild, On(now, "first"));
  nc_.Deliver(wild, On(now, "duplicate"));
  // The reply is already in the buffer, so this wait needs no further delivery.
  auto got = Await(*in.subScribeHelper, 1s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "first");
  // The three are the early reply discarded by the second Expect, the one for a subject no longer
  // expected, and the duplicate that found the buffer full.
  EXPECT_EQ(in.subScribeHelper->Dropped(), 3u);

  // Taking the message emptied the buffer; a timeout here proves that the duplicate was not queued
  // behind it.
  auto none = Await(*in.subScribeHelper, 5ms);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "nats: timeout");
  EXPECT_TRUE(none.error().Is(ErrorKind::timeout));
}

TEST_F(InboxTest, WaitIsResumedByADeliveryFromAnotherThread) {
  Inbox in = Fresh();
  const std::string reply = in.ReplyTo();
  // The expected subject is set before anything can arrive, since a reply on another subject is
  // dropped.
  in.subScribeHelper->Expect(reply);
  auto got = AwaitDeliveredLater(in, reply, "hello", 5ms, 5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "hello");
}

TEST_F(InboxTest, TheTimerOfAFinishedWaitCannotEndTheNextOneEarly) {
  Inbox in = Fresh();
  const std::string first = in.ReplyTo();
  in.subScribeHelper->Expect(first);
  nc_.Deliver(in.inboxAddr + ".*", On(first, "one"));
  auto got = Await(*in.subScribeHelper, 30ms);  // answered at once; its 30 ms timer is stale from here
  ASSERT_TRUE(got.has_value());

  const std::string second = in.ReplyTo();
  in.subScribeHelper->Expect(second);
  // The delivery comes after 100 ms, well past the first wait's 30 ms. The old timer therefore
  // fires in the middle of this wait, which must go on until its own limit.
  auto next = AwaitDeliveredLater(in, second, "two", 100ms, 2s);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(next->data, "two");
}

TEST_F(InboxTest, AHandedBackInboxKeepsNothing) {
  // With a single inbox, the one handed back is also the next one reserved. At a threshold of 100
  // an empty pool, at exactly 100, starts no growth that would add others.
  auto pool = Make({1, 10, 1, 5s, 60s, 100});
  Inbox in = pool->ReserveInbox();
  // Both are copied out first, because the inbox is moved into the pool below.
  const std::string addr = in.inboxAddr, reply = in.ReplyTo();
  in.subScribeHelper->Expect(reply);
  pool->ReleaseInbox(std::move(in));
  nc_.Deliver(addr + ".*", On(reply, "too late"));
  Inbox again = pool->ReserveInbox();
  ASSERT_EQ(again.inboxAddr, addr);
  const std::string next = again.ReplyTo();
  again.subScribeHelper->Expect(next);
  // If the late reply had been kept, it would fill the one-message buffer and this one would be
  // dropped.
  nc_.Deliver(addr + ".*", On(next, "mine"));
  auto got = Await(*again.subScribeHelper, 1s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data, "mine");
}

// The connection going down ends what waits on an inbox: the wait in
// progress, the one about to start for a request already sent, and any wait
// while it stays down; a reply already kept still comes first, and an inbox
// lying idle keeps no trace of the loss.
TEST_F(InboxTest, LossOfTheConnectionEndsWaitsButNotAKeptReply) {
  const Error lost("nats: connection disconnected");
  Inbox in = Fresh();
  const std::string wild = in.inboxAddr + ".*";

  const std::string waiting = in.ReplyTo();
  in.subScribeHelper->Expect(waiting);
  // The short delay lets the wait begin first, so the loss has to wake a coroutine that is already
  // suspended.
  std::thread down([&] {
    std::this_thread::sleep_for(5ms);
    nc_.LoseConnection(lost);
  });
  const auto start = std::chrono::steady_clock::now();
  auto ended = Await(*in.subScribeHelper, 30s);
  down.join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().Message(), "nats: connection disconnected");
  // Far below the 30s limit, so it was the loss that ended the wait and not its timer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  nc_.Restore();

  const std::string sent = in.ReplyTo();
  in.subScribeHelper->Expect(sent);
  nc_.LoseConnection(lost);  // after the request went out, before the wait
  nc_.Restore();
  // The connection is up again by now, but the reply to a request sent before the loss may never
  // come. The loss must be remembered until this wait, which then ends without using its 30s.
  auto atOnce = Await(*in.subScribeHelper, 30s);
  ASSERT_FALSE(atOnce.has_value());
  EXPECT_EQ(atOnce.error().Message(), "nats: connection disconnected");

  const std::string answered = in.ReplyTo();
  in.subScribeHelper->Expect(answered);
  nc_.Deliver(wild, On(answered, "in before the loss"));
  // The connection is not restored after this, so the part that follows starts while it is still
  // down.
  nc_.LoseConnection(lost);
  auto kept = Await(*in.subScribeHelper, 1s);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->data, "in before the loss");

  const std::string whileDown = in.ReplyTo();
  in.subScribeHelper->Expect(whileDown);
  // Nothing new is reported to the inbox after this Expect; the wait has to fail because the
  // connection is down already.
  auto refused = Await(*in.subScribeHelper, 30s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "nats: connection disconnected");
  nc_.Restore();

  in.subScribeHelper->Expect("");  // handed back: idle
  nc_.LoseConnection(lost);
  nc_.Restore();
  const std::string next = in.ReplyTo();
  in.subScribeHelper->Expect(next);
  // A loss remembered from the idle time would end this wait with an error before the reply
  // arrives.
  auto fresh = AwaitDeliveredLater(in, next, "after", 5ms, 5s);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Message();
  EXPECT_EQ(fresh->data, "after");
}

}  // namespace
}  // namespace apigw::messaging::testing
