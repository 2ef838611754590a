/*
 * Lends reply subjects that stay subscribed between requests, so a request usually reuses one
 * instead of subscribing again. Acquire takes a rested inbox from a ring or subscribes a new one;
 * the lease is then armed with a sink, delivers one message, and ends through Answered, Unused or
 * Retire, which put the inbox back or drop it. A message at any other moment retires the inbox for
 * good. Messages come through a library callback, or through Collect for polled inboxes on the
 * watch list. `mu_` guards ring and counts, `watchMu_` the watch list, and each state's `mu` its
 * use and sink.
 */
#include "messaging/reply_pool.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "log/log.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/nats_conn.hpp"
#include "messaging/subject.hpp"

namespace apigw::messaging {
namespace detail {

// Shared by pointer between the pool and each inbox state, because a late callback may still count
// after the pool is gone. The counters are independent of each other, so relaxed atomics are
// enough.
struct PoolFigures {
  std::atomic<std::uint64_t> created{0}, reused{0}, retiredTimeout{0}, retiredDuplicate{0},
      retiredDisconnect{0}, retiredPublish{0}, retiredAbandoned{0}, trimmed{0}, fallbacks{0};
};

// What an inbox's subscription callback shares with the request holding the
// inbox. The library's closure keeps a reference until its last callback, so
// a delivery may outlive the inbox and the pool.
class InboxState {
 public:
  // An inbox is idle in the ring and until Arm, waiting until its message comes, then answered
  // until its holder returns it to idle. Nothing leaves `retired`: Arm, Answered and Unused each
  // refuse to revive it.
  enum class Use { idle, waiting, answered, retired };

  explicit InboxState(std::shared_ptr<PoolFigures> f) : figures(std::move(f)) {}

  // Takes `mu`, and the pool calls this with `mu_` held. The order is therefore pool first, state
  // second: lease methods let go of the state's lock before they call PutBack or Drop.
  bool Retired() {
    std::lock_guard lock(mu);
    return use == Use::retired;
  }

  std::mutex mu;
  Use use = Use::idle;
  std::shared_ptr<ReplySink> sink;  // while waiting
  const std::shared_ptr<PoolFigures> figures;
  // Polled inboxes: the subscription, and the place in the pool's watch
  // list while waiting (under the pool's watchMu_).
  natsSubscription* sub = nullptr;
  std::size_t watchAt = kNotWatched;
  static constexpr std::size_t kNotWatched = std::numeric_limits<std::size_t>::max();
};

struct PooledInbox {
  PooledInbox(std::shared_ptr<Conn> c, std::string s, std::shared_ptr<InboxState> st)
      : conn(std::move(c)), subject(std::move(s)), state(std::move(st)) {}
  ~PooledInbox() {
    // Null when subscribing failed early; such an inbox was never added to the connection's count,
    // so nothing is subtracted either.
    if (sub == nullptr) return;
    if (natsSubscription_IsValid(sub)) natsSubscription_Unsubscribe(sub);
    // Unregistered before Destroy, while the pointer still names this subscription.
    UnregisterSubject(sub);
    natsSubscription_Destroy(sub);
    conn->subscriptions.fetch_sub(1, std::memory_order_relaxed);
  }
  PooledInbox(const PooledInbox&) = delete;
  PooledInbox& operator=(const PooledInbox&) = delete;

  const std::shared_ptr<Conn> conn;
  const std::string subject;
  const std::shared_ptr<InboxState> state;
  natsSubscription* sub = nullptr;
  // When the inbox joined the ring; its quarantine runs from here. PutBack sets it to the clock's
  // epoch for an inbox that need not wait.
  std::chrono::steady_clock::time_point releasedAt{};
};

}  // namespace detail

namespace {

using detail::InboxState;
using Use = InboxState::Use;
using StateRef = std::shared_ptr<InboxState>;

// Library thread. The one message a waiting request expects goes to it;
// anything else retires the inbox. The subscription itself is ended by
// whoever holds the inbox: a callback must not race its destruction.
void OnPooledReply(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  InboxState& st = **static_cast<StateRef*>(closure);
  std::unique_lock lock(st.mu);
  if (st.use == Use::waiting) {
    st.use = Use::answered;
    // The sink leaves the state under the lock and is called after it, so Deliver may lead to code
    // that locks this state again.
    std::shared_ptr<ReplySink> sink = std::move(st.sink);
    lock.unlock();
    sink->Deliver(detail::TakeMsg(m));
    return;
  }
  // Only the first stray counts as a duplicate. Later ones find the inbox already retired and are
  // just logged and freed.
  const bool retire = st.use != Use::retired;
  st.use = Use::retired;
  st.sink.reset();
  lock.unlock();
  const char* subject = natsMsg_GetSubject(m);
  if (retire) {
    st.figures->retiredDuplicate.fetch_add(1, std::memory_order_relaxed);
    log::Debug("reply inbox %s retired: a message it was not waiting for", subject != nullptr ? subject : "");
  } else {
    log::Debug("dropped a message on retired reply inbox %s", subject != nullptr ? subject : "");
  }
  natsMsg_Destroy(m);
}

// Frees the heap-held reference given to the library by SubscribeCallback; until then the state
// stays alive even if the inbox is gone.
void OnPooledComplete(void* closure) { delete static_cast<StateRef*>(closure); }

// A polled inbox holds this many messages at most; what comes beyond is
// dropped by the library. One is all it may ever get.
constexpr int kPolledPending = 4;

// A failed query counts as no mail, so Collect passes over a subscription that can no longer be
// asked.
bool HasMail(natsSubscription* sub) {
  int msgs = 0;
  return natsSubscription_GetPending(sub, &msgs, nullptr) == NATS_OK && msgs > 0;
}

}  // namespace

ReplyLease::ReplyLease(std::shared_ptr<ReplyPool> pool, std::unique_ptr<detail::PooledInbox> inbox)
    : pool_(std::move(pool)), inbox_(std::move(inbox)) {}

ReplyLease::ReplyLease(ReplyLease&& o) noexcept = default;

ReplyLease& ReplyLease::operator=(ReplyLease&& o) noexcept {
  if (this != &o) {
    // The old inbox must go to its own pool, so this comes before `pool_` is replaced.
    if (inbox_) Retire(RetireCause::abandoned);
    pool_ = std::move(o.pool_);
    inbox_ = std::move(o.inbox_);
  }
  return *this;
}

ReplyLease::~ReplyLease() {
  if (inbox_) Retire(RetireCause::abandoned);
}

const std::string& ReplyLease::Subject() const { return inbox_->subject; }

// Must succeed before the request is published: a reply reaching an idle callback inbox would
// retire it. False means a stray retired the inbox since Acquire; the lease is then empty and the
// caller needs another one.
bool ReplyLease::Arm(std::shared_ptr<ReplySink> sink) {
  InboxState& st = *inbox_->state;
  {
    std::lock_guard lock(st.mu);
    if (st.use == Use::idle) {
      st.use = Use::waiting;
      st.sink = std::move(sink);
      if (st.sub != nullptr) pool_->Watch(inbox_->state);
      return true;
    }
  }
  pool_->Drop(std::move(inbox_));
  return false;
}

void ReplyLease::Answered() {
  InboxState& st = *inbox_->state;
  // First of all, so that Collect is done with this subscription before the inbox can be reused or
  // destroyed. If Collect already took it off the list, this does nothing.
  if (st.sub != nullptr) pool_->Unwatch(st);
  bool keep = false;
  {
    std::lock_guard lock(st.mu);
    // A duplicate seen by the callback between the reply and this call has turned `answered` into
    // `retired`, and the inbox is dropped instead of reused.
    keep = st.use == Use::answered;
    st.use = keep ? Use::idle : Use::retired;
    st.sink.reset();
  }
  if (keep) {
    pool_->PutBack(std::move(inbox_), false);
  } else {
    pool_->Drop(std::move(inbox_));
  }
}

// For a request that was never sent. If the inbox is still waiting, nothing arrived, and it goes
// back to the front without quarantine; any message in the meantime makes it unfit for reuse.
void ReplyLease::Unused() {
  InboxState& st = *inbox_->state;
  if (st.sub != nullptr) pool_->Unwatch(st);
  bool keep = false;
  {
    std::lock_guard lock(st.mu);
    keep = st.use == Use::waiting;
    st.use = keep ? Use::idle : Use::retired;
    st.sink.reset();
  }
  if (keep) {
    pool_->PutBack(std::move(inbox_), true);
  } else {
    pool_->Drop(std::move(inbox_));
  }
}

void ReplyLease::Retire(RetireCause cause) {
  InboxState& st = *inbox_->state;
  if (st.sub != nullptr) pool_->Unwatch(st);
  bool counted = false;
  {
    std::lock_guard lock(st.mu);
    counted = st.use != Use::retired;  // else a stray message retired it first
    st.use = Use::retired;
    st.sink.reset();
  }
  if (counted) {
    // Figures are reached through the state, so they are updated before Drop, which may free it.
    detail::PoolFigures& f = *st.figures;
    switch (cause) {
      case RetireCause::timeout: f.retiredTimeout.fetch_add(1, std::memory_order_relaxed); break;
      case RetireCause::disconnect: f.retiredDisconnect.fetch_add(1, std::memory_order_relaxed); break;
      case RetireCause::publish: f.retiredPublish.fetch_add(1, std::memory_order_relaxed); break;
      case RetireCause::abandoned: f.retiredAbandoned.fetch_add(1, std::memory_order_relaxed); break;
    }
  }
  pool_->Drop(std::move(inbox_));
}

// The ring has at least one slot because every index is taken modulo its size. With `maxInboxes`
// of 0, `live_ < 0` never holds, so no inbox is made and each Acquire falls back.
ReplyPool::ReplyPool(std::shared_ptr<detail::Conn> conn, const ReplyPoolSettings& s, bool polled)
    : conn_(std::move(conn)),
      s_(s),
      figures_(std::make_shared<detail::PoolFigures>()),
      polled_(polled),
      ring_(static_cast<std::size_t>(std::max(1, s.maxInboxes))),
      nextTrim_(std::chrono::steady_clock::now() + s.trimPeriod) {}

ReplyPool::~ReplyPool() = default;

namespace {

// The inbox owns the subscription (and counts it) as soon as it exists, so
// a failure after that ends it with the inbox.
void Own(detail::PooledInbox& inbox, natsSubscription* raw) {
  inbox.sub = raw;
  inbox.conn->subscriptions.fetch_add(1, std::memory_order_relaxed);
}

// Collected by the loop that serves the connection (Collect).
natsStatus SubscribePolled(detail::PooledInbox& inbox) {
  natsSubscription* raw = nullptr;
  if (natsStatus s = natsConnection_SubscribeSync(&raw, inbox.conn->nc, inbox.subject.c_str()); s != NATS_OK) return s;
  Own(inbox, raw);
  // Set for polled inboxes alone. The null left in callback inboxes is what makes the lease
  // methods skip the watch list and Acquire skip its mail check.
  inbox.state->sub = raw;
  // The negative byte limit means none: only the number of messages is capped.
  return natsSubscription_SetPendingLimits(raw, kPolledPending, -1);
}

// Served by the library's delivery thread (OnPooledReply).
natsStatus SubscribeCallback(detail::PooledInbox& inbox) {
  auto closure = std::make_unique<StateRef>(inbox.state);
  natsSubscription* raw = nullptr;
  if (natsStatus s = natsConnection_Subscribe(&raw, inbox.conn->nc, inbox.subject.c_str(), OnPooledReply, closure.get());
      s != NATS_OK) {
    // No callback was installed, so `closure` may free its reference here.
    return s;
  }
  if (natsStatus s = natsSubscription_SetOnCompleteCB(raw, OnPooledComplete, closure.get()); s != NATS_OK) {
    natsSubscription_Destroy(raw);
    closure.release();  // a delivery may still hold it; leaking beats freeing early
    return s;
  }
  closure.release();
  Own(inbox, raw);
  return NATS_OK;
}

}  // namespace

// Runs without the pool's lock; Acquire has already reserved the place in `live_` and `inUse_` and
// gives it back on null. On failure the local inbox ends whatever was subscribed.
ReplyPool::InboxPtr ReplyPool::Subscribe() {
  auto inbox = std::make_unique<detail::PooledInbox>(conn_, ReplyAddress{}.Generate("kernos", ""),
                                                     std::make_shared<InboxState>(figures_));
  if (natsStatus s = polled_ ? SubscribePolled(*inbox) : SubscribeCallback(*inbox); s != NATS_OK) {
    log::Warning("could not subscribe reply inbox %s: %v", inbox->subject, NatsStatusError(s));
    return nullptr;
  }
  detail::RegisterSubject(inbox->sub, inbox->subject);
  figures_->created.fetch_add(1, std::memory_order_relaxed);
  return inbox;
}

void ReplyPool::AdvanceReady(std::chrono::steady_clock::time_point now) {
  // The first `ready_` entries from the head have served their quarantine. Release times grow
  // along the queue, so the scan stops at the first that has not. With 8 slots, `head_` 6 and
  // `ready_` 3, it next looks at slot (6 + 3) % 8 = 1.
  const std::size_t n = ring_.size();
  while (ready_ < size_ && ring_[(head_ + ready_) % n]->releasedAt + s_.quarantine <= now) ++ready_;
}

// Needs a non-empty ring. It leaves `live_` alone, since the inbox may be lent out; a caller that
// drops it must subtract it.
ReplyPool::InboxPtr ReplyPool::PopFront() {
  InboxPtr p = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --size_;
  if (ready_ > 0) --ready_;
  return p;
}

// `lowReady_` is the fewest ready inboxes left after any Acquire this period, so that many were
// never needed. All but `floor` of them go: with a floor of 2, a low of 5 and 7 ready, i runs over
// 2, 3, 4, three are dropped and the next period starts from 4.
void ReplyPool::Trim(std::chrono::steady_clock::time_point now, std::vector<InboxPtr>& drop) {
  AdvanceReady(now);
  const std::size_t floor = static_cast<std::size_t>(std::max(0, s_.floor));
  const std::size_t unused = std::min(lowReady_, ready_);
  for (std::size_t i = floor; i < unused; ++i) {
    InboxPtr p = PopFront();
    // A retired inbox was already counted under its cause.
    if (!p->state->Retired()) figures_->trimmed.fetch_add(1, std::memory_order_relaxed);
    --live_;
    drop.push_back(std::move(p));
  }
  lowReady_ = ready_;
  nextTrim_ = now + s_.trimPeriod;
}

ReplyLease ReplyPool::Acquire() {
  std::vector<InboxPtr> drop;  // ended outside the lock; allocates only when used
  InboxPtr got;
  bool make = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      figures_->fallbacks.fetch_add(1, std::memory_order_relaxed);
      return {};
    }
    const auto now = std::chrono::steady_clock::now();
    // There is no timer for this: trimming happens only when a request comes for an inbox.
    if (now >= nextTrim_) Trim(now, drop);
    AdvanceReady(now);
    while (ready_ > 0) {
      InboxPtr p = PopFront();
      if (p->state->Retired()) {
        --live_;
        drop.push_back(std::move(p));
        continue;
      }
      // A callback inbox retires itself on a stray, but a polled one is off the watch list while
      // idle, so its mail is noticed only here.
      if (p->state->sub != nullptr && HasMail(p->state->sub)) {
        // a message for no request came while it lay idle
        figures_->retiredDuplicate.fetch_add(1, std::memory_order_relaxed);
        log::Debug("reply inbox %s retired: a message it was not waiting for", p->subject);
        --live_;
        drop.push_back(std::move(p));
        continue;
      }
      got = std::move(p);
      break;
    }
    lowReady_ = std::min(lowReady_, ready_);
    if (got) {
      ++inUse_;
    } else if (live_ < s_.maxInboxes) {
      // The place is reserved under the lock and the subscription made outside it, so concurrent
      // callers cannot exceed the limit. With a limit of 4 and 3 live, the first caller gets the
      // place and the second falls back.
      ++live_;
      ++inUse_;
      make = true;
    }
  }
  // Unsubscribes the rejected inboxes now that `mu_` is free.
  drop.clear();
  if (got) {
    figures_->reused.fetch_add(1, std::memory_order_relaxed);
  } else if (make) {
    got = Subscribe();
    if (!got) {
      std::lock_guard lock(mu_);
      --live_;
      --inUse_;
    }
  }
  if (!got) {
    figures_->fallbacks.fetch_add(1, std::memory_order_relaxed);
    // An empty lease tells the caller that the pool has nothing to lend.
    return {};
  }
  return ReplyLease(shared_from_this(), std::move(got));
}

// A free slot is certain: the inbox is still counted in `live_`, which never passes the ring's
// size, so fewer than that many are queued.
void ReplyPool::PutBack(InboxPtr inbox, bool ready) {
  {
    std::lock_guard lock(mu_);
    --inUse_;
    if (!closed_) {
      const std::size_t n = ring_.size();
      if (ready) {
        // Ahead of the queue: nothing was sent on it, there is nothing to wait out.
        inbox->releasedAt = {};
        // One step back, wrapping: from `head_` 0 in a ring of 8, (0 + 8 - 1) % 8 = 7. The new
        // head is ready, so the ready entries remain a prefix of the queue.
        head_ = (head_ + n - 1) % n;
        ring_[head_] = std::move(inbox);
        ++ready_;
      } else {
        // Taken under the lock, so release times grow along the queue.
        inbox->releasedAt = std::chrono::steady_clock::now();
        ring_[(head_ + size_) % n] = std::move(inbox);
      }
      ++size_;
      return;
    }
    // Closed while the inbox was lent out: it ends here instead of returning.
    --live_;
  }
  inbox.reset();
}

void ReplyPool::Drop(InboxPtr inbox) {
  {
    std::lock_guard lock(mu_);
    --inUse_;
    --live_;
  }
  inbox.reset();
}

void ReplyPool::Close() {
  // Declared outside the locked block, so the subscriptions end after `mu_` is released. Inboxes
  // still lent out end when their lease does.
  std::vector<InboxPtr> drop;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    while (size_ > 0) {
      drop.push_back(std::move(ring_[head_]));
      head_ = (head_ + 1) % ring_.size();
      --size_;
      --live_;
    }
    ready_ = 0;
  }
}

void ReplyPool::Watch(const std::shared_ptr<InboxState>& st) {
  std::lock_guard lock(watchMu_);
  st->watchAt = watched_.size();
  watched_.push_back(st);
}

// Waits for a running Collect; once it returns, nothing polls this subscription through the list.
void ReplyPool::Unwatch(InboxState& st) {
  std::lock_guard lock(watchMu_);
  if (st.watchAt != InboxState::kNotWatched) (void)TakeWatched(st.watchAt);
}

std::shared_ptr<InboxState> ReplyPool::TakeWatched(std::size_t at) {
  std::shared_ptr<InboxState> out = std::move(watched_[at]);
  out->watchAt = InboxState::kNotWatched;
  // The last entry fills the gap and learns its new place: taking 1 out of 4 moves entry 3 to 1.
  // When the taken entry is itself the last, there is nothing to move and its slot is already
  // empty.
  if (at + 1 != watched_.size()) {
    watched_[at] = std::move(watched_.back());
    watched_[at]->watchAt = at;
  }
  watched_.pop_back();
  return out;
}

void ReplyPool::Collect() {
  std::lock_guard lock(watchMu_);
  // `i` stays put after a take, because TakeWatched has moved another entry into that place.
  for (std::size_t i = 0; i < watched_.size();) {
    InboxState& st = *watched_[i];
    if (!HasMail(st.sub)) {
      ++i;
      continue;
    }
    natsMsg* m = nullptr;
    natsStatus s = natsSubscription_NextMsg(&m, st.sub, 1);  // queued: returns at once
    // The library reports dropped messages once before the first queued one.
    bool more = s == NATS_SLOW_CONSUMER;
    if (more) s = natsSubscription_NextMsg(&m, st.sub, 1);
    if (s != NATS_OK) {
      ++i;
      continue;
    }
    // Dropped messages count as well: they prove that more than one arrived.
    more = more || HasMail(st.sub);
    // Off the list before its holder can end it: the holder's Unwatch waits for this lock.
    const std::shared_ptr<InboxState> ref = TakeWatched(i);

    std::unique_lock sl(st.mu);
    if (st.use != Use::waiting) {
      sl.unlock();
      natsMsg_Destroy(m);
      continue;
    }
    // A second message in the same read: the reply goes to its request, the
    // inbox never serves again.
    st.use = more ? Use::retired : Use::answered;
    std::shared_ptr<ReplySink> sink = std::move(st.sink);
    sl.unlock();
    if (more) {
      st.figures->retiredDuplicate.fetch_add(1, std::memory_order_relaxed);
      // Logged before Deliver, which passes the message on.
      log::Debug("reply inbox %s retired: a message it was not waiting for", natsMsg_GetSubject(m));
    }
    // Runs with `watchMu_` held, so a sink must not end its lease from inside Deliver: Unwatch
    // would lock the same mutex again.
    sink->Deliver(detail::TakeMsg(m));
  }
}

ReplyPoolStats ReplyPool::Stats() const {
  ReplyPoolStats out;
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < size_; ++i) {
      detail::PooledInbox& p = *ring_[(head_ + i) % ring_.size()];
      if (p.state->Retired()) continue;
      // `ready_` moves only when Acquire runs, so inboxes whose quarantine has ended since then
      // are recognised by their time.
      if (i < ready_ || p.releasedAt + s_.quarantine <= now) {
        ++out.free;
      } else {
        ++out.quarantine;
      }
    }
    out.inUse = inUse_;
  }
  // Read after the lock is released, so these totals may be slightly newer than the counts above.
  const detail::PoolFigures& f = *figures_;
  out.created = f.created.load(std::memory_order_relaxed);
  out.reused = f.reused.load(std::memory_order_relaxed);
  out.retiredTimeout = f.retiredTimeout.load(std::memory_order_relaxed);
  out.retiredDuplicate = f.retiredDuplicate.load(std::memory_order_relaxed);
  out.retiredDisconnect = f.retiredDisconnect.load(std::memory_order_relaxed);
  out.retiredPublish = f.retiredPublish.load(std::memory_order_relaxed);
  out.retiredAbandoned = f.retiredAbandoned.load(std::memory_order_relaxed);
  out.trimmed = f.trimmed.load(std::memory_order_relaxed);
  out.fallbacks = f.fallbacks.load(std::memory_order_relaxed);
  return out;
}

}  // namespace apigw::messaging
