/*
 * Keeps subscribed inboxes ready so that a request seldom waits for a subscription. Reserving
 * takes from the front of a queue and releasing returns to its back, or to an inactive list when
 * the queue is full. When too few are left, a task posted to the executor adds more; two timer
 * coroutines move surplus inboxes to the inactive list and unsubscribe them. mutex_ guards the
 * queue, the list and the scaling state, and is not held during subscribe or unsubscribe calls.
 */
#include "messaging/inbox_pool.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>

#include "helpers/format.hpp"
#include "log/log.hpp"

namespace apigw::messaging {
namespace {

namespace asio = boost::asio;

// One of the sweeper's two timers: `step` every `period` for as long as the
// pool lives.
asio::awaitable<void> Every(std::weak_ptr<InboxPool> weak, Duration period, void (*step)(InboxPool&)) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // Set anew after each step, so steps of one timer never overlap: a 10 s period and a 2 s step
    // give a start every 12 s.
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // The strong reference lasts for one step only. During the wait the pool can be destroyed, and
    // the coroutine ends at its next tick.
    std::shared_ptr<InboxPool> pool = weak.lock();
    if (!pool) co_return;
    step(*pool);
  }
}

}  // namespace

// Starts nothing: the sweeper needs weak_from_this, which works only once a shared_ptr owns the
// pool. nc is held by reference and must outlive it.
InboxPool::InboxPool(NatsHelper& nc, asio::any_io_executor ex, const Settings& s)
    : nc_(nc), ex_(std::move(ex)), s_(s) {}

Result<InboxPoolPtr> NewInboxPool(NatsHelper& nc, const asio::any_io_executor& ex, const InboxPool::Settings& s) {
  // Together the checks give 0 <= scaleDelta <= initialSize <= maxCapacity, on which the later
  // arithmetic relies.
  if (s.initialSize > s.maxCapacity) {
    return Fail(Sprintf("initialSize: %d cannot be greater than maxCapacity: %d", s.initialSize, s.maxCapacity));
  }
  if (s.scaleDelta > s.initialSize) {
    return Fail(Sprintf("scaleDelta: %d cannot be greater than initialSize: %d", s.scaleDelta, s.initialSize));
  }
  // The shrink step divides by scaleDelta and counts on it to keep the pool
  // from going below zero.
  if (s.scaleDelta < 0) return Fail(Sprintf("scaleDelta: %d cannot be negative", s.scaleDelta));
  // Written as a negated range so that NaN is refused too.
  if (!(s.scaleUpThreshold >= 0 && s.scaleUpThreshold <= 100)) {
    return Fail(Sprintf("scaleUpThreshold: %.1f must be between 0.0 and 100", s.scaleUpThreshold));
  }
  auto pool = std::make_shared<InboxPool>(nc, ex, s);
  // Subscribes on the calling thread. Failures are only logged, so the pool may start with fewer
  // inboxes than asked for.
  pool->addInboxes(s.initialSize);
  pool->inboxSweeper();
  return pool;
}

// Percentage of initialSize missing from the queue: with 10 initially, 4 left give 60 and 12 left
// give 0. An initialSize of 0 also gives 0, without dividing. The caller holds mutex_.
void InboxPool::computeUtilization() {
  const auto c = static_cast<double>(inboxes_.size());
  const auto initial = static_cast<double>(s_.initialSize);
  utilization_ = c < initial ? std::min(100.0, (1 - c / initial) * 100) : 0;
}

// Makes addresses only; syncInboxes subscribes them. n must not be negative, as the cast would
// make it huge.
std::vector<Inbox> InboxPool::spawnInboxes(int n) const {
  std::vector<Inbox> out(static_cast<std::size_t>(n));
  for (Inbox& inbox : out) inbox.inboxAddr = nc_.NewRespInbox();
  return out;
}

std::vector<Inbox> InboxPool::syncInboxes(std::vector<Inbox> inboxes) {
  std::vector<Inbox> synced;
  synced.reserve(inboxes.size());
  int failed = 0;
  for (Inbox& inbox : inboxes) {
    auto sub = InboxSubscription::Subscribe(nc_, inbox.inboxAddr);
    if (!sub) {
      ++failed;
      continue;
    }
    subscribed_.fetch_add(1, std::memory_order_relaxed);
    (*sub)->Expect("");  // idle: keeps nothing until a worker expects a reply
    inbox.subScribeHelper = std::move(*sub);
    synced.push_back(std::move(inbox));
  }
  if (failed > 0) log::Error("could not sync: %d inboxes for nats inbox pool", failed);
  return synced;
}

void InboxPool::addInboxes(int n) {
  int k;
  {
    std::unique_lock lock(mutex_);
    k = std::min(n, s_.maxCapacity - resizeCounter_);
    if (k < 1) return;
    // Claims the places before the lock is released, so that a call arriving during the
    // subscribing counts them as taken. With a capacity of 100 and a count of 95, asking for 10
    // gets 5.
    resizeCounter_ += k;
  }
  std::vector<Inbox> synced = syncInboxes(spawnInboxes(k));
  std::unique_lock lock(mutex_);
  for (Inbox& inbox : synced) inboxes_.push_back(std::move(inbox));
  // Replaces the claim with the queue's real length: failed subscriptions no longer count, nor do
  // inboxes out on reserve.
  resizeCounter_ = static_cast<int>(inboxes_.size());
}

Inbox InboxPool::ReserveInbox() {
  Inbox inbox;
  bool grow = false;
  {
    std::unique_lock lock(mutex_);
    if (!inboxes_.empty()) {
      inbox = std::move(inboxes_.front());
      inboxes_.pop_front();
    }
    computeUtilization();
    // Strictly above the threshold: at 50 with 10 initially, 5 left do not grow the pool but 4
    // left do. The flag is set under the same lock, so only one growth task is pending at a time.
    grow = utilization_ > s_.scaleUpThreshold && resizeCounter_ < s_.maxCapacity && !scaleInProgress_;
    if (grow) scaleInProgress_ = true;
  }
  // The queue was empty, so the caller pays for a subscription itself. If that fails it receives
  // an inbox without subScribeHelper and must check for it.
  if (!inbox.subScribeHelper) {
    std::vector<Inbox> one = spawnInboxes(1);
    std::vector<Inbox> synced = syncInboxes(std::move(one));
    inbox = synced.empty() ? Inbox{} : std::move(synced.front());
    if (inbox.subScribeHelper) madeOnReserve_.fetch_add(1, std::memory_order_relaxed);
  }
  if (grow) {
    // Posted so that the caller need not wait for the new subscriptions; the captured pointer
    // keeps the pool alive until they are done.
    asio::post(ex_, [self = shared_from_this()] {
      self->addInboxes(self->s_.scaleDelta);
      std::unique_lock lock(self->mutex_);
      self->scaleInProgress_ = false;
    });
  }
  return inbox;
}

void InboxPool::ReleaseInbox(Inbox inbox) {
  if (!inbox.subScribeHelper) return;
  // A reply that comes after this point belongs to nobody.
  inbox.subScribeHelper->Expect("");
  std::unique_lock lock(mutex_);
  // Inboxes made on reserve come back here as well, so the queue can outgrow initialSize; the
  // sweeper trims it later.
  if (static_cast<int>(inboxes_.size()) < s_.maxCapacity) {
    inboxes_.push_back(std::move(inbox));
  } else {
    inactiveInboxes_.push_back(std::move(inbox));
  }
}

void InboxPool::removeInboxesFromPool() {
  std::unique_lock lock(mutex_);
  const int c = static_cast<int>(inboxes_.size());
  // Tested again because the sweeper released its lock after its own look at the size.
  if (c <= s_.initialSize) return;
  const int e = c - s_.initialSize;
  const int d = s_.scaleDelta > 0 ? s_.scaleDelta : 1;
  // With 10 initially and a delta of 5, a queue of 17 loses 5 + 2 = 7 and one of 12 also loses 7,
  // leaving 5. r cannot exceed c, since e % d <= e and scaleDelta <= initialSize. A delta of 0
  // gives r = 0; d is then 1 to avoid a modulo by zero.
  const int r = s_.scaleDelta + e % d;
  for (auto it = inboxes_.end() - r; it != inboxes_.end(); ++it) inactiveInboxes_.push_back(std::move(*it));
  inboxes_.erase(inboxes_.end() - r, inboxes_.end());
  // Releases lengthen the queue without raising the counter, so r may be larger than it.
  resizeCounter_ = std::max(0, resizeCounter_ - r);
  computeUtilization();
}

void InboxPool::removeInboxesFromNats() {
  std::vector<Inbox> taken;
  {
    std::unique_lock lock(mutex_);
    // Takes the whole list, so unsubscribing runs without the lock while releases fill a new one.
    taken.swap(inactiveInboxes_);
  }
  std::vector<Inbox> failed;
  std::string lastError;
  for (Inbox& inbox : taken) {
    if (auto r = inbox.subScribeHelper->Unsubscribe(); !r) {
      lastError = r.error().Message();
      failed.push_back(std::move(inbox));
      continue;
    }
    unsubscribed_.fetch_add(1, std::memory_order_relaxed);
  }
  if (failed.empty()) return;
  log::Error("could not unsubscribe to: %d inboxes. Last error: %s", failed.size(), lastError);
  std::unique_lock lock(mutex_);
  // Back on the list for the next sweep to try again; the others are destroyed with `taken`.
  for (Inbox& inbox : failed) inactiveInboxes_.push_back(std::move(inbox));
}

void InboxPool::inboxSweeper() {
  const std::weak_ptr<InboxPool> weak = weak_from_this();
  // A ticker of zero or less leaves its step out.
  if (s_.scaleDownTicker > Duration::zero()) {
    asio::co_spawn(ex_,
                   Every(weak, s_.scaleDownTicker,
                         [](InboxPool& p) {
                           bool over;
                           {
                             // A shared lock suffices for this look; the exclusive one is taken
                             // only when there is work.
                             std::shared_lock lock(p.mutex_);
                             over = static_cast<int>(p.inboxes_.size()) > p.s_.initialSize;
                           }
                           if (over) p.removeInboxesFromPool();
                         }),
                   asio::detached);
  }
  if (s_.removalTicker > Duration::zero()) {
    asio::co_spawn(ex_,
                   Every(weak, s_.removalTicker,
                         [](InboxPool& p) {
                           bool any;
                           {
                             std::shared_lock lock(p.mutex_);
                             any = !p.inactiveInboxes_.empty();
                           }
                           if (any) p.removeInboxesFromNats();
                         }),
                   asio::detached);
  }
}

InboxPool::Stats InboxPool::GetStats() const {
  std::shared_lock lock(mutex_);
  Stats out;
  out.available = static_cast<int>(inboxes_.size());
  out.inactive = static_cast<int>(inactiveInboxes_.size());
  out.resizeCounter = resizeCounter_;
  // As of the last reserve or shrink; a release does not recompute it.
  out.utilization = utilization_;
  out.scaleInProgress = scaleInProgress_;
  // These three counters change outside the lock, so they may not match the queue sizes above
  // exactly.
  out.subscribed = subscribed_.load(std::memory_order_relaxed);
  out.unsubscribed = unsubscribed_.load(std::memory_order_relaxed);
  out.madeOnReserve = madeOnReserve_.load(std::memory_order_relaxed);
  return out;
}

}  // namespace apigw::messaging
