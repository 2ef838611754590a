#include "messaging/reply_inboxes.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <limits>
#include <utility>

#include "helpers/format.hpp"
#include "log/log.hpp"
#include "log/rate_limit.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/nats_conn.hpp"
#include "messaging/subject.hpp"

namespace apigw::messaging {
namespace detail {

struct InboxFigures {
  std::atomic<std::uint64_t> created{0}, strayDuplicate{0}, strayAfterTimeout{0}, strayUnknown{0};
  // Replies Collect handed to waiting requests: see ReplyInboxes::Sweep.
  std::atomic<std::uint64_t> answers{0};
};

// What a subject's subscription callback shares with the request holding the
// subject. The library's closure keeps a reference until its last callback,
// so a delivery may outlive the subject and its owner.
class InboxState {
 public:
  // What became of the request; a message that finds anything but `waiting`
  // is a stray of that kind.
  enum class Use { waiting, answered, timedOut, ended };

  explicit InboxState(std::shared_ptr<InboxFigures> f) : figures(std::move(f)) {}

  std::mutex mu;
  Use use = Use::waiting;
  std::shared_ptr<ReplySink> sink;  // while waiting
  const std::shared_ptr<InboxFigures> figures;
  // Polled subjects: the subscription, and the place in the owner's watch
  // list while waiting (under the owner's watchMu_).
  natsSubscription* sub = nullptr;
  std::size_t watchAt = kNotWatched;
  static constexpr std::size_t kNotWatched = std::numeric_limits<std::size_t>::max();
};

struct ReplyInbox {
  ReplyInbox(std::shared_ptr<Conn> c, std::string s, std::shared_ptr<InboxState> st)
      : conn(std::move(c)), subject(std::move(s)), state(std::move(st)) {}
  ~ReplyInbox() {
    if (sub == nullptr) return;
    if (natsSubscription_IsValid(sub)) natsSubscription_Unsubscribe(sub);
    UnregisterSubject(sub);
    natsSubscription_Destroy(sub);
    conn->subscriptions.fetch_sub(1, std::memory_order_relaxed);
  }
  ReplyInbox(const ReplyInbox&) = delete;
  ReplyInbox& operator=(const ReplyInbox&) = delete;

  const std::shared_ptr<Conn> conn;
  const std::string subject;
  const std::shared_ptr<InboxState> state;
  natsSubscription* sub = nullptr;
  std::chrono::steady_clock::time_point endedAt{};
};

}  // namespace detail

namespace {

using detail::InboxFigures;
using detail::InboxState;
using Use = InboxState::Use;
using StateRef = std::shared_ptr<InboxState>;

// At most one warning a minute for the whole process, with the totals of the
// connection that saw the stray.
void WarnStrays(const InboxFigures& f) {
  static log::RateLimit warnings(1, std::chrono::minutes(1));
  if (!log::Enabled(log::kWarning) || !warnings.Allow()) return;
  log::Warning(
      "messages reached reply subjects no request was waiting on (a core answering twice or late?): "
      "%d duplicates, %d after a timeout, %d unknown so far",
      f.strayDuplicate.load(std::memory_order_relaxed), f.strayAfterTimeout.load(std::memory_order_relaxed),
      f.strayUnknown.load(std::memory_order_relaxed));
}

void CountStrays(InboxFigures& f, Use u, std::uint64_t n) {
  if (n == 0) return;
  switch (u) {
    case Use::waiting: return;
    case Use::answered: f.strayDuplicate.fetch_add(n, std::memory_order_relaxed); break;
    case Use::timedOut: f.strayAfterTimeout.fetch_add(n, std::memory_order_relaxed); break;
    case Use::ended: f.strayUnknown.fetch_add(n, std::memory_order_relaxed); break;
  }
  WarnStrays(f);
}

// Library thread. The one message a waiting request expects goes to it;
// anything else is a stray. The subscription itself is ended by whoever
// holds the subject: a callback must not race its destruction.
void OnReply(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  InboxState& st = **static_cast<StateRef*>(closure);
  std::unique_lock lock(st.mu);
  if (st.use == Use::waiting) {
    st.use = Use::answered;
    std::shared_ptr<ReplySink> sink = std::move(st.sink);
    lock.unlock();
    sink->Deliver(detail::TakeMsg(m));
    return;
  }
  const Use u = st.use;
  lock.unlock();
  detail::FreeMsg(m);
  CountStrays(*st.figures, u, 1);
}

void OnReplyComplete(void* closure) { delete static_cast<StateRef*>(closure); }

// A polled subject queues this many messages at most until the loop looks;
// the library drops (and counts) what comes beyond.
constexpr int kPolledPending = 16;

int Pending(natsSubscription* sub) {
  int msgs = 0;
  return natsSubscription_GetPending(sub, &msgs, nullptr) == NATS_OK ? msgs : 0;
}

// The subscription is the subject's (and counted) as soon as it exists, so
// a failure after that ends it with the subject.
void Own(detail::ReplyInbox& inbox, natsSubscription* raw) {
  inbox.sub = raw;
  inbox.conn->subscriptions.fetch_add(1, std::memory_order_relaxed);
}

// Collected by the loop that serves the connection (Collect).
natsStatus SubscribePolled(detail::ReplyInbox& inbox) {
  natsSubscription* raw = nullptr;
  if (natsStatus s = natsConnection_SubscribeSync(&raw, inbox.conn->nc, inbox.subject.c_str()); s != NATS_OK) return s;
  Own(inbox, raw);
  inbox.state->sub = raw;
  return natsSubscription_SetPendingLimits(raw, kPolledPending, -1);
}

// Served by the library's delivery thread (OnReply).
natsStatus SubscribeCallback(detail::ReplyInbox& inbox) {
  auto closure = std::make_unique<StateRef>(inbox.state);
  natsSubscription* raw = nullptr;
  if (natsStatus s = natsConnection_Subscribe(&raw, inbox.conn->nc, inbox.subject.c_str(), OnReply, closure.get());
      s != NATS_OK) {
    return s;
  }
  if (natsStatus s = natsSubscription_SetOnCompleteCB(raw, OnReplyComplete, closure.get()); s != NATS_OK) {
    natsSubscription_Destroy(raw);
    static_cast<void>(closure.release());  // a delivery may still hold it; leaking beats freeing early
    return s;
  }
  static_cast<void>(closure.release());
  Own(inbox, raw);
  return NATS_OK;
}

// Counts and frees what waits on a polled subject whose request is over.
void DrainStrays(InboxState& st) {
  if (st.sub == nullptr) return;
  std::uint64_t n = 0;
  for (natsMsg* m = nullptr; Pending(st.sub) > 0; m = nullptr) {
    const natsStatus s = natsSubscription_NextMsg(&m, st.sub, 0);
    if (s == NATS_SLOW_CONSUMER) continue;  // reported once before the queued ones
    if (s != NATS_OK) break;
    detail::FreeMsg(m);
    ++n;
  }
  Use u;
  {
    std::lock_guard lock(st.mu);
    u = st.use;
  }
  CountStrays(*st.figures, u, n);
}

}  // namespace

ReplyLease::ReplyLease(std::shared_ptr<ReplyInboxes> owner, std::unique_ptr<detail::ReplyInbox> inbox)
    : owner_(std::move(owner)), inbox_(std::move(inbox)) {}

ReplyLease::ReplyLease(ReplyLease&& o) noexcept = default;

ReplyLease& ReplyLease::operator=(ReplyLease&& o) noexcept {
  if (this != &o) {
    if (inbox_) End(EndCause::abandoned);
    owner_ = std::move(o.owner_);
    inbox_ = std::move(o.inbox_);
  }
  return *this;
}

ReplyLease::~ReplyLease() {
  if (inbox_) End(EndCause::abandoned);
}

const std::string& ReplyLease::Subject() const { return inbox_->subject; }

void ReplyLease::End(EndCause cause) {
  InboxState& st = *inbox_->state;
  // Off the watch list first: Collect then no longer looks at it.
  if (st.sub != nullptr) owner_->Unwatch(st);
  const Use ended = cause == EndCause::answered  ? Use::answered
                    : cause == EndCause::timeout ? Use::timedOut
                                                 : Use::ended;
  bool missed = false;
  {
    std::lock_guard lock(st.mu);
    // The reply came, but its request had already given up on it.
    missed = st.use == Use::answered && ended != Use::answered;
    if (st.use == Use::waiting || missed) st.use = ended;
    st.sink.reset();
  }
  if (missed) CountStrays(*st.figures, ended, 1);
  owner_->Linger(std::move(inbox_));
}

ReplyInboxes::ReplyInboxes(std::shared_ptr<detail::Conn> conn, const ReplyInboxSettings& s,
                           boost::asio::io_context* loop)
    : conn_(std::move(conn)), s_(s), figures_(std::make_shared<InboxFigures>()), loop_(loop) {
  if (natsStatistics_Create(&collectStats_) != NATS_OK) collectStats_ = nullptr;
  if (natsStatistics_Create(&sweepStats_) != NATS_OK) sweepStats_ = nullptr;
}

ReplyInboxes::~ReplyInboxes() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  closedCv_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  natsStatistics_Destroy(collectStats_);
  natsStatistics_Destroy(sweepStats_);
}

std::optional<std::uint64_t> ReplyInboxes::Received(natsStatistics* stats) const {
  std::uint64_t received = 0;
  if (stats == nullptr || natsConnection_GetStats(conn_->nc, stats) != NATS_OK ||
      natsStatistics_GetCounts(stats, &received, nullptr, nullptr, nullptr, nullptr) != NATS_OK) {
    return std::nullopt;
  }
  return received;
}

namespace {

void SweepEvery(std::weak_ptr<ReplyInboxes> owner, std::shared_ptr<boost::asio::steady_timer> timer, Duration period) {
  timer->expires_after(period);
  timer->async_wait([owner = std::move(owner), timer, period](boost::system::error_code ec) mutable {
    if (ec) return;
    auto self = owner.lock();
    if (!self || !self->Sweeping()) return;
    self->Sweep();
    self.reset();
    SweepEvery(std::move(owner), std::move(timer), period);
  });
}

}  // namespace

void ReplyInboxes::Start() {
  if (loop_ == nullptr) {
    // Only `this`: the destructor stops and joins it.
    sweeper_ = std::thread([this] {
      std::unique_lock lock(mu_);
      while (!closedCv_.wait_for(lock, s_.sweepPeriod, [this] { return closed_; })) {
        lock.unlock();
        Sweep();
        lock.lock();
      }
    });
    return;
  }
  // The timer is the loop's alone: made and armed on its thread.
  boost::asio::post(*loop_, [owner = weak_from_this(), loop = loop_, period = s_.sweepPeriod] {
    SweepEvery(owner, std::make_shared<boost::asio::steady_timer>(*loop), period);
  });
}

bool ReplyInboxes::Sweeping() const {
  std::lock_guard lock(mu_);
  return !closed_;
}

Result<ReplyLease> ReplyInboxes::Open(std::shared_ptr<ReplySink> sink, std::string subject) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(NatsStatusError(NATS_CONNECTION_CLOSED));
    ++inUse_;
  }
  if (subject.empty()) subject = ReplyAddress{}.Generate("kernos", "");
  auto state = std::make_shared<InboxState>(figures_);
  state->sink = std::move(sink);
  auto inbox = std::make_unique<detail::ReplyInbox>(conn_, std::move(subject), state);
  if (natsStatus s = loop_ != nullptr ? SubscribePolled(*inbox) : SubscribeCallback(*inbox); s != NATS_OK) {
    {
      std::lock_guard lock(mu_);
      --inUse_;
    }
    return Fail(Errorf("error subscribing to reply subject %s: %w", inbox->subject, NatsStatusError(s)));
  }
  detail::RegisterSubject(inbox->sub, inbox->subject);
  figures_->created.fetch_add(1, std::memory_order_relaxed);
  if (state->sub != nullptr) Watch(state);
  return ReplyLease(shared_from_this(), std::move(inbox));
}

void ReplyInboxes::Linger(InboxPtr inbox) {
  std::vector<InboxPtr> done;  // allocates only when used
  {
    std::lock_guard lock(mu_);
    --inUse_;
    if (closed_) {
      done.push_back(std::move(inbox));
    } else {
      inbox->endedAt = std::chrono::steady_clock::now();
      lingering_.push_back(std::move(inbox));
      while (lingering_.size() > s_.maxLingering) {
        done.push_back(std::move(lingering_.front()));
        lingering_.pop_front();
      }
    }
  }
  Finish(done);
}

void ReplyInboxes::Finish(std::vector<InboxPtr>& done) {
  for (InboxPtr& p : done) {
    DrainStrays(*p->state);
    if (p->state->sub != nullptr) {
      std::int64_t dropped = 0;
      if (natsSubscription_GetDropped(p->state->sub, &dropped) == NATS_OK && dropped > 0) {
        Use u;
        {
          std::lock_guard lock(p->state->mu);
          u = p->state->use;
        }
        CountStrays(*figures_, u, static_cast<std::uint64_t>(dropped));
      }
    }
    p.reset();  // unsubscribes
  }
  done.clear();
}

void ReplyInboxes::Sweep() {
  std::lock_guard finishing(finishMu_);
  std::vector<InboxPtr> done;
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    while (!lingering_.empty() && lingering_.front()->endedAt + s_.linger <= now) {
      done.push_back(std::move(lingering_.front()));
      lingering_.pop_front();
    }
    // What the others hold is counted now, so that it neither waits in
    // memory nor overflows their queues. When all the connection received
    // since the last sweep were replies handed to their requests, none holds
    // anything: the look, a lock per subscription, is left out.
    const std::optional<std::uint64_t> received = Received(sweepStats_);
    const std::uint64_t answers = figures_->answers.load(std::memory_order_relaxed);
    const bool onlyAnswers =
        loop_ != nullptr && received && sweepReceived_ != 0 && *received - sweepReceived_ == answers - sweepAnswers_;
    sweepReceived_ = received.value_or(0);
    sweepAnswers_ = answers;
    if (!onlyAnswers) {
      for (const InboxPtr& p : lingering_) {
        if (p->state->sub != nullptr && Pending(p->state->sub) > 0) DrainStrays(*p->state);
      }
    }
  }
  Finish(done);
}

void ReplyInboxes::Close() {
  std::lock_guard finishing(finishMu_);
  std::vector<InboxPtr> done;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    while (!lingering_.empty()) {
      done.push_back(std::move(lingering_.front()));
      lingering_.pop_front();
    }
  }
  closedCv_.notify_all();
  Finish(done);
}

void ReplyInboxes::Watch(const std::shared_ptr<InboxState>& st) {
  std::lock_guard lock(watchMu_);
  st->watchAt = watched_.size();
  watched_.push_back(st);
}

void ReplyInboxes::Unwatch(InboxState& st) {
  std::lock_guard lock(watchMu_);
  if (st.watchAt != InboxState::kNotWatched) (void)TakeWatched(st.watchAt);
}

std::shared_ptr<InboxState> ReplyInboxes::TakeWatched(std::size_t at) {
  std::shared_ptr<InboxState> out = std::move(watched_[at]);
  out->watchAt = InboxState::kNotWatched;
  if (at + 1 != watched_.size()) {
    watched_[at] = std::move(watched_.back());
    watched_[at]->watchAt = at;
  }
  watched_.pop_back();
  return out;
}

void ReplyInboxes::Collect() {
  std::lock_guard lock(watchMu_);
  // A look at each waiting subscription takes its lock: made only when the
  // connection received something since the last look (the read that ran
  // this may have brought only other traffic, or nothing).
  if (loop_ != nullptr) {
    const std::optional<std::uint64_t> received = Received(collectStats_);
    if (received && *received == collectReceived_) return;
    collectReceived_ = received.value_or(0);
  }
  for (std::size_t i = 0; i < watched_.size();) {
    InboxState& st = *watched_[i];
    if (Pending(st.sub) == 0) {
      ++i;
      continue;
    }
    natsMsg* m = nullptr;
    natsStatus s = natsSubscription_NextMsg(&m, st.sub, 0);
    // The library reports dropped messages once before the first queued one.
    if (s == NATS_SLOW_CONSUMER) s = natsSubscription_NextMsg(&m, st.sub, 0);
    if (s != NATS_OK) {
      collectReceived_ = 0;  // left behind: look again next time
      ++i;
      continue;
    }
    // Off the list before its holder can end it: the holder's Unwatch waits
    // for this lock. What else came stays queued and is counted as the
    // subject lingers.
    const std::shared_ptr<InboxState> ref = TakeWatched(i);
    std::unique_lock sl(st.mu);
    if (st.use != Use::waiting) {
      const Use u = st.use;
      sl.unlock();
      detail::FreeMsg(m);
      CountStrays(*st.figures, u, 1);
      continue;
    }
    st.use = Use::answered;
    std::shared_ptr<ReplySink> sink = std::move(st.sink);
    sl.unlock();
    figures_->answers.fetch_add(1, std::memory_order_relaxed);
    sink->Deliver(detail::TakeMsg(m));
  }
}

ReplyInboxStats ReplyInboxes::Stats() const {
  ReplyInboxStats out;
  {
    std::lock_guard lock(mu_);
    out.inUse = inUse_;
    out.lingering = static_cast<int>(lingering_.size());
  }
  const InboxFigures& f = *figures_;
  out.created = f.created.load(std::memory_order_relaxed);
  out.strayDuplicate = f.strayDuplicate.load(std::memory_order_relaxed);
  out.strayAfterTimeout = f.strayAfterTimeout.load(std::memory_order_relaxed);
  out.strayUnknown = f.strayUnknown.load(std::memory_order_relaxed);
  return out;
}

}  // namespace apigw::messaging
