// Reply subjects for requests to the core, subscribed in advance and handed
// out again, so that a request costs one publish instead of a subscribe, an
// unsubscribe and a publish. Each inbox is one subscription on its exact
// subject ("_INBOX.controller." and a NUID): other gateways share the prefix,
// so a wildcard would receive their replies.
//
// An inbox serves one request at a time and may carry exactly one message
// for it. What else arrives retires it, and so does every request that did
// not end with its reply (timeout, loss of the connection, failed publish,
// abandoned wait): whether a reply is still on its way is unknown then, and
// it must never reach the next holder. A retired inbox is unsubscribed and
// never handed out again. An answered inbox waits out a quarantine before it
// is handed out again, so that a second reply sent right after the first
// retires it instead of answering someone else's request.
//
// Released inboxes queue in release order; the front ones whose quarantine
// has passed are the ready ones. No timer per inbox: the queue is looked at
// when an inbox is taken. The pool grows by one subscription whenever no
// ready inbox is left, up to maxInboxes; beyond that a request gets a
// subscription of its own. Ready inboxes that stayed unused for a whole
// trimPeriod, beyond `floor`, are given back at the next hand-out.
//
// Delivery: without an event loop each inbox is an asynchronous
// subscription, served by the library's delivery thread. On a connection
// served by a loop the inboxes are synchronous subscriptions that the loop
// collects right after it read from the socket (Collect): a reply then
// reaches its waiting request without crossing a thread when both are on
// the same loop, and with one hand-off otherwise. Only the inboxes waiting
// for a reply are looked at; what reaches an idle one is found when it is
// next handed out, and retires it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "helpers/duration.hpp"
#include "messaging/msg.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::messaging {

namespace detail {
struct Conn;
class InboxState;
struct PooledInbox;
struct PoolFigures;
}  // namespace detail

struct ReplyPoolSettings {
  Duration quarantine = std::chrono::milliseconds(250);
  int maxInboxes = 16384;
  int floor = 32;
  Duration trimPeriod = std::chrono::seconds(30);
};

// Where an inbox hands the one reply its request waits for. Called on a
// library thread; must not block.
class ReplySink {
 public:
  virtual void Deliver(Msg&& m) = 0;

 protected:
  ~ReplySink() = default;
};

enum class RetireCause { timeout, disconnect, publish, abandoned };

class ReplyPool;

// One inbox in the hands of one request. Ending it without a verdict
// (the request's coroutine destroyed) retires the inbox.
class ReplyLease {
 public:
  ReplyLease() = default;
  ReplyLease(std::shared_ptr<ReplyPool> pool, std::unique_ptr<detail::PooledInbox> inbox);
  ReplyLease(ReplyLease&&) noexcept;
  ReplyLease& operator=(ReplyLease&&) noexcept;
  ~ReplyLease();

  explicit operator bool() const noexcept { return inbox_ != nullptr; }
  const std::string& Subject() const;

  // Before the request goes out: the next message goes to sink. False when
  // the inbox was retired meanwhile (a stray message came); the lease is
  // empty then.
  bool Arm(std::shared_ptr<ReplySink> sink);
  // The request got its reply: the inbox goes into quarantine.
  void Answered();
  // Nothing was sent: the inbox is ready again at once.
  void Unused();
  void Retire(RetireCause cause);

 private:
  std::shared_ptr<ReplyPool> pool_;
  std::unique_ptr<detail::PooledInbox> inbox_;
};

class ReplyPool : public std::enable_shared_from_this<ReplyPool> {
 public:
  // polled: the connection's loop calls Collect after its reads.
  ReplyPool(std::shared_ptr<detail::Conn> conn, const ReplyPoolSettings& s, bool polled = false);
  ~ReplyPool();
  ReplyPool(const ReplyPool&) = delete;
  ReplyPool& operator=(const ReplyPool&) = delete;

  // A ready inbox, a new one, or an empty lease when the pool is full, a new
  // subscription failed or the pool is closed: the caller then makes a reply
  // subscription of its own (counted as a fallback).
  ReplyLease Acquire();
  ReplyPoolStats Stats() const;
  // Unsubscribes what lies idle; inboxes still in use go when they come back.
  void Close();
  // The loop's thread, after a read: hands each waiting inbox's reply to
  // its request.
  void Collect();

 private:
  friend class ReplyLease;
  using InboxPtr = std::unique_ptr<detail::PooledInbox>;

  InboxPtr Subscribe();
  void PutBack(InboxPtr inbox, bool ready);
  void Drop(InboxPtr inbox);
  // Under mu_.
  void AdvanceReady(std::chrono::steady_clock::time_point now);
  InboxPtr PopFront();
  void Trim(std::chrono::steady_clock::time_point now, std::vector<InboxPtr>& drop);
  // Polled inboxes waiting for their reply, for Collect.
  void Watch(const std::shared_ptr<detail::InboxState>& st);
  void Unwatch(detail::InboxState& st);
  // Off the list, the last one moved into its place; under watchMu_.
  std::shared_ptr<detail::InboxState> TakeWatched(std::size_t at);

  const std::shared_ptr<detail::Conn> conn_;
  const ReplyPoolSettings s_;
  const std::shared_ptr<detail::PoolFigures> figures_;
  const bool polled_;

  std::mutex watchMu_;  // the list, and every look at a watched subscription
  std::vector<std::shared_ptr<detail::InboxState>> watched_;

  mutable std::mutex mu_;
  // Released inboxes by release time, as a ring of maxInboxes places: the
  // first ready_ of them have passed their quarantine.
  std::vector<InboxPtr> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t ready_ = 0;
  int live_ = 0;   // subscribed inboxes, wherever they are
  int inUse_ = 0;  // held by requests
  std::size_t lowReady_ = 0;  // fewest ready inboxes seen since the last trim
  std::chrono::steady_clock::time_point nextTrim_;
  bool closed_ = false;
};

}  // namespace apigw::messaging
