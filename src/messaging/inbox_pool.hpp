// The inbox pool: a stock of reply inboxes subscribed in advance, so that a
// basic invalidation to many agents makes and removes no subscription on its
// way. A worker reserves an inbox, uses it for its requests and hands it back.
// The stock grows in the background by scaleDelta when more than
// scaleUpThreshold percent of initialSize is handed out, shrinks every
// scaleDownTicker while more than initialSize lie idle, and surplus inboxes are
// unsubscribed every removalTicker. Maintenance runs on timers of the given
// executor; no subscription is made or removed under the pool's lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "messaging/inbox.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::messaging {

class InboxPool : public std::enable_shared_from_this<InboxPool> {
 public:
  struct Settings {
    int initialSize = 0;
    int maxCapacity = 0;
    int scaleDelta = 0;
    Duration scaleDownTicker{0};
    Duration removalTicker{0};
    double scaleUpThreshold = 0;  // percent
  };

  // Takes the first available inbox. When none is left, one is made and
  // subscribed on the spot; when that fails, the result has no subscription.
  // May start one growth step in the background; never waits for it.
  Inbox ReserveInbox();
  // Every reserved inbox comes back exactly once, also after errors. One
  // without a subscription is dropped; beyond maxCapacity available ones it
  // waits to be unsubscribed.
  void ReleaseInbox(Inbox inbox);

  // The sweeper's steps, run by its timers; callable directly.
  void removeInboxesFromPool();  // shrink towards initialSize
  void removeInboxesFromNats();  // unsubscribe the surplus

  struct Stats {
    int available = 0;
    int inactive = 0;
    int resizeCounter = 0;
    double utilization = 0;
    bool scaleInProgress = false;
    std::uint64_t subscribed = 0;     // inbox subscriptions ever made
    std::uint64_t unsubscribed = 0;   // inbox subscriptions ever ended
    std::uint64_t madeOnReserve = 0;  // of those made, by a reservation that found the pool empty
  };
  Stats GetStats() const;

  // Use NewInboxPool.
  InboxPool(NatsHelper& nc, boost::asio::any_io_executor ex, const Settings& s);

 private:
  friend Result<std::shared_ptr<InboxPool>> NewInboxPool(NatsHelper&, const boost::asio::any_io_executor&,
                                                         const Settings&);

  void addInboxes(int n);
  std::vector<Inbox> spawnInboxes(int n) const;
  std::vector<Inbox> syncInboxes(std::vector<Inbox> inboxes);
  void inboxSweeper();
  void computeUtilization();  // under the write lock

  NatsHelper& nc_;
  const boost::asio::any_io_executor ex_;
  const Settings s_;

  mutable std::shared_mutex mutex_;
  std::deque<Inbox> inboxes_;
  std::vector<Inbox> inactiveInboxes_;
  int resizeCounter_ = 0;
  double utilization_ = 0;
  bool scaleInProgress_ = false;
  std::atomic<std::uint64_t> subscribed_{0};
  std::atomic<std::uint64_t> unsubscribed_{0};
  std::atomic<std::uint64_t> madeOnReserve_{0};
};

using InboxPoolPtr = std::shared_ptr<InboxPool>;

// Checks the settings, subscribes initialSize inboxes and starts the sweeper.
// Errors: "initialSize: %d cannot be greater than maxCapacity: %d",
// "scaleDelta: %d cannot be greater than initialSize: %d", "scaleDelta: %d
// cannot be negative", "scaleUpThreshold: %.1f must be between 0.0 and 100";
// nothing is subscribed then. The sweeper holds the pool weakly: it ends
// with the pool.
Result<InboxPoolPtr> NewInboxPool(NatsHelper& nc, const boost::asio::any_io_executor& ex, const InboxPool::Settings& s);

}  // namespace apigw::messaging
