// Reply subjects for requests to the core: a fresh subject ("_INBOX.controller."
// and a NUID) for every request, subscribed right before its publish (the SUB
// leaves in the same write as the request) and never handed out again.
// Nothing in the core's reply names the request it answers, so a subject that
// served before cannot tell a later request's reply from a copy of an earlier
// one, a late answer or anything else sent to it by whoever saw it: only a
// subject used once answers nothing but its own request. Each subscription is
// on its exact subject: other gateways share the prefix, so a wildcard would
// receive their replies.
//
// When its request ends, a subject stays subscribed for `linger`, so that what
// still comes is seen and counted as a stray, by cause: a duplicate (its
// request had its answer), after a timeout, or unknown (the request ended by
// a lost connection, a failed publish or an abandoned wait). Then it is
// unsubscribed, and the server drops whatever comes later. At most
// `maxLingering` subjects linger; beyond that the oldest go early. Strays are
// also reported by a warning, at most one a minute.
//
// Delivery: without an event loop each subject is an asynchronous
// subscription served by the library's delivery thread. On a connection
// served by a loop they are synchronous subscriptions that the loop collects
// right after it read from the socket (Collect): a reply reaches its waiting
// request without crossing a thread when both are on the same loop. Only the
// subjects waiting for a reply are looked at, and only once the connection
// has received something since the last look; what reaches a lingering one
// is counted by the sweep, or when it goes. The loop also ends lingering
// subjects on a timer; without a loop a thread of the owner's does.
#pragma once

#include <nats/nats.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "messaging/msg.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::messaging {

namespace detail {
struct Conn;
class InboxState;
struct ReplyInbox;
struct InboxFigures;
}  // namespace detail

struct ReplyInboxSettings {
  // Long enough for a core's copy sent by a retry or a second instance.
  Duration linger = std::chrono::seconds(2);
  std::size_t maxLingering = 4096;
  Duration sweepPeriod = std::chrono::milliseconds(250);
};

// Where a subject hands the one reply its request waits for. Called on a
// library thread or the serving loop; must not block.
class ReplySink {
 public:
  virtual void Deliver(Msg&& m) = 0;

 protected:
  ~ReplySink() = default;
};

// How a request ended, which names what reaches its subject afterwards.
enum class EndCause { answered, timeout, disconnect, publish, abandoned };

class ReplyInboxes;

// The subject of one request. Destroyed without End (the request's coroutine
// destroyed), the request counts as abandoned.
class ReplyLease {
 public:
  ReplyLease() = default;
  ReplyLease(std::shared_ptr<ReplyInboxes> owner, std::unique_ptr<detail::ReplyInbox> inbox);
  ReplyLease(ReplyLease&&) noexcept;
  ReplyLease& operator=(ReplyLease&&) noexcept;
  ~ReplyLease();

  const std::string& Subject() const;
  // The request is over; the subject lingers, then goes.
  void End(EndCause cause);

 private:
  std::shared_ptr<ReplyInboxes> owner_;
  std::unique_ptr<detail::ReplyInbox> inbox_;
};

class ReplyInboxes : public std::enable_shared_from_this<ReplyInboxes> {
 public:
  // loop: the one serving the connection's socket, if any; it collects the
  // replies (Collect) and ends lingering subjects on a timer (Start).
  ReplyInboxes(std::shared_ptr<detail::Conn> conn, const ReplyInboxSettings& s, boost::asio::io_context* loop);
  ~ReplyInboxes();
  ReplyInboxes(const ReplyInboxes&) = delete;
  ReplyInboxes& operator=(const ReplyInboxes&) = delete;

  // Starts ending lingering subjects on a timer (the loop's, else a thread
  // of its own); once, after construction.
  void Start();
  // A subscribed subject whose first message goes to sink: `subject`, or a
  // fresh one when empty. Errors: "error subscribing to reply subject %s: %w",
  // "nats: connection closed" once closed.
  Result<ReplyLease> Open(std::shared_ptr<ReplySink> sink, std::string subject = {});
  ReplyInboxStats Stats() const;
  // Unsubscribes what lingers; subjects still in use go when their request ends.
  void Close();
  // The loop's thread, after a read: hands each waiting subject's reply to
  // its request. Called by NatsWrapper::CollectReplies (request.cpp, which
  // lists the whole way of a reply).
  void Collect();
  // Ends the lingering subjects whose time is up.
  void Sweep();
  // Until closed, for the loop's timer.
  bool Sweeping() const;

 private:
  friend class ReplyLease;
  using InboxPtr = std::unique_ptr<detail::ReplyInbox>;

  void Linger(InboxPtr inbox);
  // Counts what an ending subject still holds, then ends it.
  void Finish(std::vector<InboxPtr>& done);
  void Watch(const std::shared_ptr<detail::InboxState>& st);
  void Unwatch(detail::InboxState& st);
  // Off the list, the last one moved into its place; under watchMu_.
  std::shared_ptr<detail::InboxState> TakeWatched(std::size_t at);
  // Messages the connection has received, all its subscriptions' and those
  // that found none; nothing when the library cannot tell.
  std::optional<std::uint64_t> Received(natsStatistics* stats) const;

  const std::shared_ptr<detail::Conn> conn_;
  const ReplyInboxSettings s_;
  const std::shared_ptr<detail::InboxFigures> figures_;
  boost::asio::io_context* const loop_;

  std::mutex watchMu_;  // the list, and every look at a watched subscription
  std::vector<std::shared_ptr<detail::InboxState>> watched_;

  mutable std::mutex mu_;
  // Held by Sweep while it ends what it took and by Close: Close returns with
  // no subject of a concurrent Sweep still subscribed.
  std::mutex finishMu_;
  std::deque<InboxPtr> lingering_;  // by end time
  int inUse_ = 0;
  bool closed_ = false;
  std::condition_variable closedCv_;
  std::thread sweeper_;  // without a loop
  // What the connection had received at the last Collect (under watchMu_)
  // and at the last Sweep with the answers handed out by then (under mu_);
  // 0: unknown. Each keeps a statistics object of its own.
  natsStatistics* collectStats_ = nullptr;
  std::uint64_t collectReceived_ = 0;
  natsStatistics* sweepStats_ = nullptr;
  std::uint64_t sweepReceived_ = 0, sweepAnswers_ = 0;
};

}  // namespace apigw::messaging
