/*
 * Counts and times the gateway's HTTP requests, core calls, token checks and invalidations, and
 * renders all of it as Prometheus text. The Metrics constructor registers the families in one
 * registry, and the recording methods then increment counters through kept pointers. Series
 * labelled by route or subject are created on first use through MadeOnce. HttpMetrics observes the
 * API listener and shares the registry, the refusal counters and the open-connection count with
 * Metrics. Render collects the registry first, then appends the figures read from the sources at
 * that moment, so the sources have to be set before it runs.
 */
#include "gateway/metrics.hpp"

#include <algorithm>
#include <chrono>
#include <span>

#include <prometheus/text_serializer.h>

#include "helpers/format.hpp"
#include "monitoring/process_metrics.hpp"
#include "priv/handover.hpp"

namespace apigw::gateway {
namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;
using prometheus::MetricFamily;
using prometheus::MetricType;

// From half a millisecond (a forwarded call on a quiet machine) to the
// longest wait the options allow by default, and the debug collection's.
const Histogram::BucketBoundaries kLatencyBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                     0.5,    1,     2.5,    5,     10,   30,    60,   600};

// Keeps the fraction, as the bucket bounds are in seconds too: 250 ms becomes 0.25.
double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Methods as labels: the ones HTTP defines for APIs, everything else "other".
constexpr std::array<std::string_view, 8> kMethods = {"GET",    "HEAD",  "POST",    "PUT",
                                                      "DELETE", "PATCH", "OPTIONS", "other"};
// The comparison is case-sensitive, so "get" counts as "other". The loop stops one short of the
// end because the last entry is the fallback and not a method to match.
std::size_t MethodIndex(std::string_view m) noexcept {
  for (std::size_t i = 0; i + 1 < kMethods.size(); ++i) {
    if (m == kMethods[i]) return i;
  }
  return kMethods.size() - 1;
}

constexpr std::array<std::string_view, 5> kStatusClasses = {"1xx", "2xx", "3xx", "4xx", "5xx"};
// Maps 100 to 599 onto 0 to 4, for example 207 / 100 - 1 = 1, which is "2xx". Anything outside
// that range is counted as "5xx", so the index is always valid for kStatusClasses.
std::size_t StatusIndex(int status) noexcept {
  if (status < 100) return 4;
  if (status >= 600) return 4;
  return static_cast<std::size_t>(status / 100 - 1);
}

// The position here is the index into invalidations_, which has four entries; the constructor and
// Invalidation both walk this list, so a status added here needs a larger array there.
constexpr std::array<int, 4> kFanOutStatuses = {200, 207, 400, 500};

// The counter in `cell`, made in `family` with labels() on first use. Family::Add
// gives every caller with the same labels the same counter, so a race only
// stores the same pointer twice. None when out of memory.
template <class MakeLabels>
Counter* MadeOnce(std::atomic<Counter*>& cell, Family<Counter>& family, MakeLabels labels) noexcept {
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the finished counter behind it.
  Counter* c = cell.load(std::memory_order_acquire);
  if (c != nullptr) return c;
  try {
    // Building the labels and adding the series can both allocate, hence the try around the two:
    // callers are noexcept, and an escaping exception would end the process.
    c = &family.Add(labels());
  } catch (const std::exception&) {
    // The cell stays empty, so the next call tries again.
    return nullptr;
  }
  cell.store(c, std::memory_order_release);
  return c;
}

// The API listener's traffic.
class HttpMetrics final : public http::ServerObserver {
 public:
  // Registers the traffic families and prepares one slot per route. The refusal counters are
  // passed in ready-made, because Metrics adds body refusals to the same family.
  HttpMetrics(std::shared_ptr<prometheus::Registry> registry, const std::vector<http::Router::Name>& routes,
              const std::vector<RouteClass>& classes, std::atomic<std::int64_t>& open,
              std::span<prometheus::Counter* const> refusals)
      : registry_(std::move(registry)),
        open_(open),
        requests_(prometheus::BuildCounter()
                      .Name("apigw_http_requests_total")
                      .Help("HTTP requests answered, by route template, method and status class.")
                      .Register(*registry_)),
        inFlight_(prometheus::BuildGauge()
                      .Name("apigw_http_requests_in_flight")
                      .Help("HTTP requests being served.")
                      .Register(*registry_)
                      .Add({})),
        received_(prometheus::BuildCounter()
                      .Name("apigw_http_received_bytes_total")
                      .Help("Bytes read from API clients (over TLS: the decrypted bytes).")
                      .Register(*registry_)
                      .Add({})),
        sent_(prometheus::BuildCounter()
                  .Name("apigw_http_sent_bytes_total")
                  .Help("Bytes written to API clients (over TLS: before encryption).")
                  .Register(*registry_)
                  .Add({})) {
    // The span also carries the two body-refusal counters at its end; the smaller size cuts them
    // off, as the listener reports only its own causes.
    std::copy_n(refusals.begin(), std::min(refusals.size(), refusals_.size()), refusals_.begin());
    auto& latency = prometheus::BuildHistogram()
                        .Name("apigw_http_request_duration_seconds")
                        .Help("Time from a request's header to its reply written, by route class.")
                        .Register(*registry_);
    // All classes get their histogram now, so RequestEnded can index by class without a lock or a
    // null check, and a class without traffic shows zeros.
    for (std::size_t c = 0; c < kRouteClasses; ++c)
      latency_[c] = &latency.Add({{"class", std::string(ToString(static_cast<RouteClass>(c)))}}, kLatencyBuckets);
    // Slot 0: requests no route served.
    slots_.reserve(routes.size() + 1);
    // Requests that land here are timed under the local class.
    slots_.push_back(std::make_unique<Slot>("unmatched", RouteClass::local));
    for (std::size_t i = 0; i < routes.size(); ++i) {
      const auto& name = routes[i];
      std::string label = name.method.empty() ? name.path + "*" : name.path;
      // Pushed in route order behind slot 0, so route i is found at slots_[i + 1].
      slots_.push_back(std::make_unique<Slot>(std::move(label), i < classes.size() ? classes[i] : RouteClass::local));
    }
  }

  // Relaxed order is enough: the count stands alone and no other data is published through it.
  void ConnectionOpened() noexcept override { open_.fetch_add(1, std::memory_order_relaxed); }
  // The byte counts go into the same totals as those of RequestEnded, so bytes reported in both
  // calls would count twice.
  void ConnectionClosed(std::uint64_t in, std::uint64_t out) noexcept override {
    open_.fetch_sub(1, std::memory_order_relaxed);
    Traffic(in, out);
  }
  void RequestStarted() noexcept override { inFlight_.Increment(); }
  // Settles the gauge and the bytes for every request, then counts and times only those that got a
  // reply. Each call must match one RequestStarted, or the in-flight gauge drifts.
  void RequestEnded(const Done& d) noexcept override {
    inFlight_.Decrement();
    Traffic(d.bytesIn, d.bytesOut);
    // Tested after the gauge and the byte totals, which must be updated even when no reply got
    // out.
    if (d.status <= 0) return;  // no reply got out
    // A negative or too large route falls back to slot 0. With three routes there are four slots:
    // route 2 uses slot 3, while route 3 and route -1 use slot 0.
    const std::size_t index = d.route >= 0 && static_cast<std::size_t>(d.route) + 1 < slots_.size()
                                  ? static_cast<std::size_t>(d.route) + 1
                                  : 0;
    Slot& slot = *slots_[index];
    const std::size_t m = MethodIndex(d.method), s = StatusIndex(d.status);
    // The cells form a table of methods by status classes, flattened row by row: POST (2) with a
    // 201 (1) is cell 2 * 5 + 1 = 11. The labels are built only when that cell is still empty.
    Counter* c = MadeOnce(slot.counts[m * kStatusClasses.size() + s], requests_, [&]() -> prometheus::Labels {
      return {{"route", slot.route},
              {"method", std::string(kMethods[m])},
              {"status_class", std::string(kStatusClasses[s])}};
    });
    // Returning here also skips the histogram, so a request is either both counted and timed or
    // neither.
    if (c == nullptr) return;  // out of memory: the request goes uncounted
    c->Increment();
    latency_[static_cast<std::size_t>(slot.cls)]->Observe(Seconds(d.elapsed));
  }
  void Refused(http::RefusalCause cause) noexcept override {
    if (auto i = static_cast<std::size_t>(cause); i < refusals_.size() && refusals_[i]) refusals_[i]->Increment();
  }

 private:
  // One route's label, class and its 8 * 5 = 40 counter cells. Atomics can't be moved, so the
  // vector holds slots by pointer.
  struct Slot {
    Slot(std::string r, RouteClass c) : route(std::move(r)), cls(c) {}
    const std::string route;
    const RouteClass cls;
    // Null until a request with that method and status class ends, which keeps unused combinations
    // out of the scrape.
    std::array<std::atomic<Counter*>, kMethods.size() * kStatusClasses.size()> counts{};
  };

  void Traffic(std::uint64_t in, std::uint64_t out) noexcept {
    if (in > 0) received_.Increment(static_cast<double>(in));
    if (out > 0) sent_.Increment(static_cast<double>(out));
  }

  // The families below live in it; connections may report after the
  // metrics object is gone.
  std::shared_ptr<prometheus::Registry> registry_;
  std::atomic<std::int64_t>& open_;  // the Metrics' own, which outlives no scrape it serves
  // Copies of the pointers Metrics held when the observer was built; an entry still null is
  // skipped by Refused.
  std::array<Counter*, http::kRefusalCauses> refusals_{};
  Family<Counter>& requests_;
  Gauge& inFlight_;
  Counter& received_;
  Counter& sent_;
  std::array<Histogram*, kRouteClasses> latency_{};
  std::vector<std::unique_ptr<Slot>> slots_;  // by route index + 1
};

// Starts a family without samples, for figures that need labels; AddSample fills it.
MetricFamily Labelled(std::string name, std::string help, MetricType type) {
  return MetricFamily{std::move(name), std::move(help), type, {}};
}

// The family's type must be set before the first sample, since it decides which field takes the
// value. Everything but a counter is written as a gauge.
void AddSample(MetricFamily& f, std::vector<prometheus::ClientMetric::Label> labels, double value) {
  prometheus::ClientMetric m;
  m.label = std::move(labels);
  // The text format reads the field of the family's type.
  if (f.type == MetricType::Counter) m.counter.value = value;
  else m.gauge.value = value;
  f.metric.push_back(std::move(m));
}

// Measured on the system clock because the stored times are system-clock times, so setting that
// clock shifts the reported age.
double Age(std::chrono::system_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::system_clock::now() - since).count();
}

}  // namespace

// The names are the values of the "class" label, so changing one starts a new series. The return
// after the switch covers values outside the enum.
std::string_view ToString(RouteClass c) noexcept {
  switch (c) {
    case RouteClass::nats: return "nats";
    case RouteClass::compile: return "compile";
    case RouteClass::debug: return "debug";
    case RouteClass::invalidation: return "invalidation";
    case RouteClass::local: return "local";
  }
  return "local";
}

// The endpoint is tested first: a basic invalidation is classed as such whatever its timeout class
// says. A route without a timeout class counts as local.
RouteClass ClassOf(const api::Route& route) noexcept {
  if (route.endpoint == api::EndpointKind::basicInvalidation) return RouteClass::invalidation;
  switch (route.timeout) {
    case api::TimeoutClass::nats: return RouteClass::nats;
    case api::TimeoutClass::compile: return RouteClass::compile;
    case api::TimeoutClass::debug: return RouteClass::debug;
    case api::TimeoutClass::none: break;
  }
  return RouteClass::local;
}

// The labels are copied only while the counter doesn't exist yet. When it can't be made, this
// increment is dropped and a later one tries again.
void LazyCounter::Increment(double by) noexcept {
  if (Counter* c = MadeOnce(counter_, *family_, [this] { return labels_; })) c->Increment(by);
}

// The counters and the histogram of one core subject. The counters appear in the scrape one by one
// as they are first used, so a subject that never timed out has no timeout series.
class Metrics::CoreSubject {
 public:
  CoreSubject(Metrics& m, const std::string& subject, Histogram* latency)
      : requests(m.coreRequests_, {{"subject", subject}}),
        timeouts(m.coreTimeouts_, {{"subject", subject}}),
        failures(m.coreFailures_, {{"subject", subject}}),
        latency(latency) {}
  LazyCounter requests, timeouts, failures;
  // Shared by all subjects of the same class, as the duration family is labelled by class and not
  // by subject.
  Histogram* const latency;
};

// The family references are bound in the initialiser list and need registry_ to exist, so
// registry_ must stay declared before them in the class. Series with a fixed set of labels are
// made here at once and show 0 from the first scrape.
Metrics::Metrics(std::string_view version, std::string_view revision)
    : coreRequests_(prometheus::BuildCounter()
                        .Name("apigw_core_requests_total")
                        .Help("Requests sent to the core, by subject.")
                        .Register(*registry_)),
      coreTimeouts_(prometheus::BuildCounter()
                        .Name("apigw_core_timeouts_total")
                        .Help("Requests to the core that got no reply in time, by subject.")
                        .Register(*registry_)),
      coreFailures_(prometheus::BuildCounter()
                        .Name("apigw_core_failures_total")
                        .Help("Requests to the core that failed otherwise (not sent, connection lost, "
                              "unreadable reply), by subject.")
                        .Register(*registry_)) {
  auto& latency = prometheus::BuildHistogram()
                      .Name("apigw_core_request_duration_seconds")
                      .Help("Time from a request to the core to its reply or failure, by route class.")
                      .Register(*registry_);
  // These three classes have the enum values 0 to 2 and so fill coreLatency_ exactly; reordering
  // RouteClass would break the indexing.
  for (RouteClass c : {RouteClass::nats, RouteClass::compile, RouteClass::debug})
    coreLatency_[static_cast<std::size_t>(c)] = &latency.Add({{"class", std::string(ToString(c))}}, kLatencyBuckets);

  auto& validations = prometheus::BuildCounter()
                          .Name("apigw_auth_validations_total")
                          .Help(
                              "Token checks, by outcome: accepted from the cache or after a full check, "
                              "or refused and why.")
                          .Register(*registry_);
  // Casting each index to an outcome requires the enum to run from 0 without gaps; Validation uses
  // the same index.
  for (std::size_t o = 0; o < auth::kOutcomes; ++o)
    validations_[o] = &validations.Add({{"outcome", std::string(auth::ToString(static_cast<auth::Outcome>(o)))}});

  auto& refusals = prometheus::BuildCounter()
                       .Name("apigw_http_refusals_total")
                       .Help(
                           "Connections and requests the API turned away before forwarding them, by cause: "
                           "the connection cap, no descriptor left, a header past its limit or the header "
                           "budget, a malformed request, the body budget, a body past its limit, a body no "
                           "NATS message can carry.")
                       .Register(*registry_);
  for (std::size_t c = 0; c < http::kRefusalCauses; ++c)
    refusals_[c] = &refusals.Add({{"cause", std::string(http::ToString(static_cast<http::RefusalCause>(c)))}});
  // The two extra entries follow the order of BodyRefusal: tooLarge is 0 and lands on
  // kRefusalCauses, notForwardable is 1 and lands one further. BodyRefused computes the same
  // positions.
  refusals_[http::kRefusalCauses] = &refusals.Add({{"cause", "body_too_large"}});
  refusals_[http::kRefusalCauses + 1] = &refusals.Add({{"cause", "body_not_forwardable"}});

  auto& fanOuts = prometheus::BuildCounter()
                      .Name("apigw_invalidation_requests_total")
                      .Help(
                          "Basic invalidations answered, by status: 200 every agent succeeded, 207 some failed, "
                          "500 all failed, 400 refused before sending.")
                      .Register(*registry_);
  // Entry i belongs to kFanOutStatuses[i], the pairing Invalidation relies on.
  for (std::size_t i = 0; i < kFanOutStatuses.size(); ++i)
    invalidations_[i] = &fanOuts.Add({{"status", std::to_string(kFanOutStatuses[i])}});
  agentsContacted_ = &prometheus::BuildCounter()
                          .Name("apigw_invalidation_agents_contacted_total")
                          .Help("Agents addressed by basic invalidations.")
                          .Register(*registry_)
                          .Add({});
  attempts_ = &prometheus::BuildCounter()
                   .Name("apigw_invalidation_attempts_total")
                   .Help("Invalidation requests sent to agents, retries included.")
                   .Register(*registry_)
                   .Add({});
  retries_ = &prometheus::BuildCounter()
                  .Name("apigw_invalidation_retries_total")
                  .Help("Invalidation requests sent to an agent after its first.")
                  .Register(*registry_)
                  .Add({});
  reconnectRefreshes_ = &prometheus::BuildCounter()
                             .Name("apigw_nats_reconnect_refreshes_total")
                             .Help("Snapshot and routing-data fetches started because the NATS connection came back.")
                             .Register(*registry_)
                             .Add({});

  // Set once from the supervisor's greeting and not touched again: a counter starts at 0, so a
  // single increment by the number of reloads gives it its value.
  prometheus::BuildCounter()
      .Name("apigw_reloads_total")
      .Help(
          "Reloads the root supervisor made before this copy of the gateway started (0 without a supervisor); "
          "process_start_time_seconds is this copy's start.")
      .Register(*registry_)
      .Add({})
      .Increment(static_cast<double>(priv::SupervisorGreeting().reloads));

  // The information is in the labels; the constant 1 lets a query join them onto other series by
  // multiplying.
  prometheus::BuildGauge()
      .Name("apigw_build_info")
      .Help("The gateway's version; always 1.")
      .Register(*registry_)
      .Add({{"version", std::string(version)}, {"revision", std::string(revision)}})
      .Set(1);
}

// Defined here because the map's unique_ptr needs the complete CoreSubject to delete it, and the
// header only declares that class.
Metrics::~Metrics() = default;

std::shared_ptr<http::ServerObserver> Metrics::HttpObserver(const std::vector<http::Router::Name>& routes,
                                                            const std::vector<RouteClass>& classes) {
  // Built on the first call and shared afterwards, so the arguments of later calls have no effect.
  // A second observer would register the same families again and write to the same series.
  if (!http_) http_ = std::make_shared<HttpMetrics>(registry_, routes, classes, apiConnections_, refusals_);
  return http_;
}

// Finds or makes the figures under the lock. The map owns each one through a pointer, so the
// address handed out survives later insertions and CoreCall can use it without the lock.
Metrics::CoreSubject* Metrics::Subject(std::string_view subject, RouteClass cls) {
  std::lock_guard lock(subjectsMu_);
  // The class given first decides the histogram: a later row on the same subject with another
  // class gets the existing entry and is timed under the first class.
  if (auto it = subjects_.find(subject); it != subjects_.end()) return it->second.get();
  const std::size_t c = static_cast<std::size_t>(cls);
  // Invalidation (3) and local (4) have no core histogram, so a subject registered with either is
  // timed under nats.
  Histogram* latency = c < coreLatency_.size() ? coreLatency_[c] : coreLatency_[0];
  auto slot = std::make_unique<CoreSubject>(*this, std::string(subject), latency);
  CoreSubject* out = slot.get();
  subjects_.emplace(std::string(subject), std::move(slot));
  return out;
}

// Every call counts as a request and is timed, failed or not. Timeouts and failures exclude each
// other: of 10 requests with 2 timeouts and 1 failure, 7 succeeded.
void Metrics::CoreCall(CoreSubject& s, Duration elapsed, const Error* failed) noexcept {
  s.requests.Increment();
  if (failed != nullptr) {
    if (failed->Is(ErrorKind::timeout)) s.timeouts.Increment();
    else s.failures.Increment();
  }
  s.latency->Observe(Seconds(elapsed));
}

void Metrics::Validation(auth::Outcome outcome) noexcept {
  const auto o = static_cast<std::size_t>(outcome);
  if (o < validations_.size()) validations_[o]->Increment();
}

// The index isn't checked: it stays in range because refusals_ has two entries beyond the
// listener's causes, one for each BodyRefusal. A third value needs a larger array and its own
// counter in the constructor.
void Metrics::BodyRefused(BodyRefusal why) noexcept {
  refusals_[http::kRefusalCauses + static_cast<std::size_t>(why)]->Increment();
}

// A status outside the list moves none of the status counters, but the agents, attempts and
// retries of that result are still added.
void Metrics::Invalidation(const invalidation::FanOutResult& r) noexcept {
  for (std::size_t i = 0; i < kFanOutStatuses.size(); ++i) {
    if (kFanOutStatuses[i] == r.status) invalidations_[i]->Increment();
  }
  if (r.agents > 0) agentsContacted_->Increment(static_cast<double>(r.agents));
  if (r.attempts > 0) attempts_->Increment(static_cast<double>(r.attempts));
  if (r.retries > 0) retries_->Increment(static_cast<double>(r.retries));
}

// Builds families that exist for one scrape only, from the sources' current figures. A source that
// isn't set leaves its families out instead of reporting zeros.
void Metrics::AppendScraped(std::vector<MetricFamily>& out) const {
  using monitoring::OneSample;
  if (const messaging::NatsHelper* nc = sources_.nc) {
    // Read once, so the counters below come from the same reading.
    const messaging::ConnStats s = nc->Stats();
    out.push_back(OneSample("apigw_nats_connected", "1 while the NATS connection is up, else 0.", MetricType::Gauge,
                            nc->IsConnected() ? 1 : 0));
    out.push_back(OneSample("apigw_nats_reconnects_total", "Reconnections to NATS.", MetricType::Counter,
                            static_cast<double>(s.reconnects)));
    out.push_back(OneSample("apigw_nats_disconnects_total", "NATS connections lost.", MetricType::Counter,
                            static_cast<double>(s.disconnects)));
    out.push_back(OneSample("apigw_nats_in_msgs_total", "Messages received from NATS.", MetricType::Counter,
                            static_cast<double>(s.inMsgs)));
    out.push_back(OneSample("apigw_nats_out_msgs_total", "Messages sent to NATS.", MetricType::Counter,
                            static_cast<double>(s.outMsgs)));
    out.push_back(OneSample("apigw_nats_in_bytes_total", "Bytes of messages received from NATS.", MetricType::Counter,
                            static_cast<double>(s.inBytes)));
    out.push_back(OneSample("apigw_nats_out_bytes_total", "Bytes of messages sent to NATS.", MetricType::Counter,
                            static_cast<double>(s.outBytes)));

    const messaging::ReplyInboxStats r = nc->ReplyStats();
    // This family and the pools below are both prepared before the walk over the reply figures,
    // because that one walk fills the two of them.
    MetricFamily strays = Labelled("apigw_core_stray_replies_total",
                                   "Messages that reached a reply subject no request was waiting on, by what had "
                                   "become of its request.",
                                   MetricType::Counter);
    MetricFamily pools =
        Labelled("apigw_inbox_pool_inboxes", "Subscribed reply inboxes, by pool and state.", MetricType::Gauge);
    // Holds a reference to pools, so it must not be called after pools is moved into out.
    auto add = [&pools](std::string_view pool, std::string_view state, double v) {
      AddSample(pools, {{"pool", std::string(pool)}, {"state", std::string(state)}}, v);
    };
    // Each figure carries a member pointer into the reply statistics, a label and the metric it
    // belongs to. Those marked none are not exported.
    messaging::ForEachReplyFigure([&](const auto& figure) {
      const double v = static_cast<double>(r.*figure.field);
      switch (figure.metric) {
        case messaging::ReplyMetric::strayCause: AddSample(strays, {{"cause", std::string(figure.label)}}, v); break;
        case messaging::ReplyMetric::state: add("core", figure.label, v); break;
        case messaging::ReplyMetric::none: break;
      }
    });
    out.push_back(std::move(strays));
    // Nested in the NATS branch because these samples go into the same family as the core's;
    // without a NATS source the pool isn't reported either.
    if (const messaging::InboxPool* pool = sources_.pool) {
      const messaging::InboxPool::Stats p = pool->GetStats();
      // Converted before subtracting, so the difference can become negative instead of wrapping
      // around if the counts are unsigned.
      const double live = static_cast<double>(p.subscribed) - static_cast<double>(p.unsubscribed);
      add("invalidation", "available", p.available);
      add("invalidation", "retiring", p.inactive);
      // What is neither available nor retiring is in use: 12 subscribed and 2 unsubscribed leave
      // 10 live, and with 6 available and 1 retiring 3 are in use. The clamp keeps the gauge at 0
      // should the figures not add up.
      add("invalidation", "in_use", std::max(0.0, live - p.available - p.inactive));
    }
    out.push_back(std::move(pools));
  }
  if (const auth::AuthContextHolder* a = sources_.auth) {
    const auth::AuthContextHolder::Receipts r = a->Received();
    out.push_back(OneSample("apigw_auth_snapshots_received_total",
                            "Auth snapshots that reached the gateway, unchanged ones included.", MetricType::Counter,
                            static_cast<double>(r.received)));
    out.push_back(OneSample("apigw_auth_snapshot_installs_total", "Auth snapshots installed (they had changed).",
                            MetricType::Counter, static_cast<double>(r.installed)));
    // Before the first snapshot there is no arrival time to measure from, so the age is left out.
    if (r.received > 0)
      out.push_back(OneSample("apigw_auth_snapshot_age_seconds", "Seconds since the last auth snapshot arrived.",
                              MetricType::Gauge, Age(r.last)));
  }
  if (const invalidation::BasicInvalidationContext* routing = sources_.routing) {
    out.push_back(OneSample("apigw_routing_data_installs_total", "Invalidation routing data installed.",
                            MetricType::Counter, static_cast<double>(routing->Installs())));
    // Empty while no routing data is held; then only the install counter is reported.
    if (const auto current = routing->Current())
      out.push_back(OneSample("apigw_routing_data_age_seconds", "Seconds since the routing data was installed.",
                              MetricType::Gauge, Age(current->updated)));
  }
  MetricFamily open = Labelled("apigw_http_connections_open", "Open connections, by listener.", MetricType::Gauge);
  AddSample(open, {{"listener", "api"}}, static_cast<double>(apiConnections_.load(std::memory_order_relaxed)));
  // Calling an empty std::function would throw, so without the callback only the API listener is
  // listed.
  if (sources_.otherListeners) {
    for (const auto& [name, n] : sources_.otherListeners())
      AddSample(open, {{"listener", name}}, static_cast<double>(n));
  }
  out.push_back(std::move(open));
  // Reports what a budget holds and its limit. The word given becomes part of both the metric
  // names and the help text: "header" yields apigw_http_header_bytes_held and
  // apigw_http_header_budget_bytes.
  auto held = [&out](const http::MemoryBudget* b, std::string_view what) {
    if (!b) return;
    out.push_back(OneSample(Sprintf("apigw_http_%s_bytes_held", what),
                            Sprintf("Bytes of request %ss that connections hold now, across every listener.", what),
                            MetricType::Gauge, static_cast<double>(b->Held())));
    out.push_back(OneSample(Sprintf("apigw_http_%s_budget_bytes", what),
                            Sprintf("The most the connections may hold of request %ss together.", what),
                            MetricType::Gauge, static_cast<double>(b->Limit())));
  };
  held(sources_.headerBudget, "header");
  held(sources_.bodyBudget, "body");
  monitoring::AppendProcessMetrics(out);
}

// The two sets are simply joined, so a name registered in the registry must not be used in
// AppendScraped as well, or the output would carry that family twice.
std::string Metrics::Render() const {
  std::vector<MetricFamily> families = registry_->Collect();
  AppendScraped(families);
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace apigw::gateway
