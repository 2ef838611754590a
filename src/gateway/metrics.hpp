// The gateway's Prometheus metrics, served as text on the management
// interface's /metrics. What the request path counts is recorded as it
// happens; figures the parts keep anyway (NATS statistics, inbox pools,
// snapshot receipts, the process) are read when scraped.
//
// Every label comes from a fixed set: route templates of the route table,
// subjects of its rows, method and status classes, outcomes. Request paths,
// methods as sent and other outside text never become a label value.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "api/route.hpp"
#include "auth/context.hpp"
#include "auth/validator.hpp"
#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "http/memory_budget.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "invalidation/fan_out.hpp"
#include "invalidation/routing.hpp"
#include "messaging/inbox_pool.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::gateway {

// The latency class of a route: how long its reply may take.
enum class RouteClass : std::uint8_t {
  nats,          // forwarded, waits up to nats-timeout
  compile,       // forwarded, waits up to compile-timeout
  debug,         // forwarded, the core's debug collection
  invalidation,  // the gateway's own fan-out to the agents
  local,         // answered by the gateway alone (documentation, 404, ...)
};
inline constexpr std::size_t kRouteClasses = 5;
std::string_view ToString(RouteClass c) noexcept;
RouteClass ClassOf(const api::Route& route) noexcept;

// A counter made on its first use, so that series nobody used stay out of
// the scrape. Safe from any thread.
class LazyCounter {
 public:
  LazyCounter(prometheus::Family<prometheus::Counter>& family, prometheus::Labels labels)
      : family_(&family), labels_(std::move(labels)) {}
  void Increment(double by = 1) noexcept;

 private:
  prometheus::Family<prometheus::Counter>* family_;
  prometheus::Labels labels_;
  std::atomic<prometheus::Counter*> counter_{nullptr};
};

class Metrics {
 public:
  // What a scrape reads of the gateway; each must outlive the metrics.
  struct Sources {
    const messaging::NatsHelper* nc = nullptr;
    const auth::AuthContextHolder* auth = nullptr;
    const invalidation::BasicInvalidationContext* routing = nullptr;
    const messaging::InboxPool* pool = nullptr;
    // What all listeners hold of clients' headers and bodies.
    const http::MemoryBudget* headerBudget = nullptr;
    const http::MemoryBudget* bodyBudget = nullptr;
    // Open connections of the listeners beside the API's (which its
    // observer counts), by listener name; called at scrape time.
    std::function<std::vector<std::pair<std::string, std::size_t>>()> otherListeners;
  };

  // version and revision label the build-info gauge.
  Metrics(std::string_view version, std::string_view revision);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Before the first scrape.
  void SetSources(const Sources& sources) { sources_ = sources; }

  // The API listener's observer. `routes` are the router's (Router::Names),
  // `classes` the latency class of each (missing ones count as local).
  std::shared_ptr<http::ServerObserver> HttpObserver(const std::vector<http::Router::Name>& routes,
                                                     const std::vector<RouteClass>& classes);

  // The figures of one core subject, made while the routes are registered;
  // rows on one subject share them. The pointer stays valid.
  class CoreSubject;
  CoreSubject* Subject(std::string_view subject, RouteClass cls);
  // One call on the subject: failed is its error, if any.
  static void CoreCall(CoreSubject& subject, Duration elapsed, const Error* failed) noexcept;

  void Validation(auth::Outcome outcome) noexcept;
  // A body refused by the pipeline: past max-body-size or its route's own
  // bound, or too large for any NATS message to carry it to the core.
  enum class BodyRefusal : std::uint8_t { tooLarge, notForwardable };
  void BodyRefused(BodyRefusal why) noexcept;
  void Invalidation(const invalidation::FanOutResult& result) noexcept;
  // The snapshot and the routing data fetched again after a reconnect.
  void ReconnectRefresh() noexcept { reconnectRefreshes_->Increment(); }

  // The Prometheus text format (version 0.0.4) of every figure.
  std::string Render() const;

 private:
  void AppendScraped(std::vector<prometheus::MetricFamily>& out) const;

  std::shared_ptr<prometheus::Registry> registry_ = std::make_shared<prometheus::Registry>();
  Sources sources_;

  prometheus::Family<prometheus::Counter>& coreRequests_;
  prometheus::Family<prometheus::Counter>& coreTimeouts_;
  prometheus::Family<prometheus::Counter>& coreFailures_;
  std::array<prometheus::Histogram*, 3> coreLatency_{};  // by RouteClass nats, compile, debug
  std::mutex subjectsMu_;
  std::map<std::string, std::unique_ptr<CoreSubject>, std::less<>> subjects_;

  std::array<prometheus::Counter*, auth::kOutcomes> validations_{};
  // http::RefusalCause's, then the BodyRefusal's
  std::array<prometheus::Counter*, http::kRefusalCauses + 2> refusals_{};

  std::array<prometheus::Counter*, 4> invalidations_{};  // 200, 207, 400, 500
  prometheus::Counter* agentsContacted_ = nullptr;
  prometheus::Counter* attempts_ = nullptr;
  prometheus::Counter* retries_ = nullptr;
  prometheus::Counter* reconnectRefreshes_ = nullptr;

  std::shared_ptr<http::ServerObserver> http_;
  std::atomic<std::int64_t> apiConnections_{0};  // counted by the API's observer
};

}  // namespace apigw::gateway
