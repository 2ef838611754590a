// What the metrics add to one forwarded request: the listener's reports
// (request started and ended, with bytes), the token check's outcome and the
// call to the core, on one thread and on two threads recording at once (the
// counters are shared, so two request loops contend for them). And the cost
// of rendering a scrape.
#include <benchmark/benchmark.h>

#include <chrono>

#include "gateway/metrics.hpp"

namespace {

using apigw::gateway::Metrics;

struct Fixture {
  Fixture() : metrics("bench", "0") {
    std::vector<apigw::http::Router::Name> names;
    std::vector<apigw::gateway::RouteClass> classes;
    for (int i = 0; i < 258; ++i) {
      names.push_back({"GET", "/api/{apiVersion}/things" + std::to_string(i)});
      classes.push_back(apigw::gateway::RouteClass::nats);
    }
    observer = metrics.HttpObserver(names, classes);
    subject = metrics.Subject("v1.kernos.account.all", apigw::gateway::RouteClass::nats);
  }
  Metrics metrics;
  std::shared_ptr<apigw::http::ServerObserver> observer;
  Metrics::CoreSubject* subject;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_RecordForwardedRequest(benchmark::State& state) {
  Fixture& f = Shared();
  const apigw::http::ServerObserver::Done done{.method = "GET",
                                               .route = 12,
                                               .status = 200,
                                               .elapsed = std::chrono::microseconds(3500),
                                               .bytesIn = 310,
                                               .bytesOut = 520};
  for (auto _ : state) {
    f.observer->RequestStarted();
    f.metrics.Validation(apigw::auth::Outcome::cached);
    Metrics::CoreCall(*f.subject, std::chrono::microseconds(1200), nullptr);
    f.observer->RequestEnded(done);
  }
}
BENCHMARK(BM_RecordForwardedRequest)->Threads(1)->Threads(2)->UseRealTime();

void BM_RenderScrape(benchmark::State& state) {
  Fixture& f = Shared();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = f.metrics.Render().size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderScrape);

}  // namespace

BENCHMARK_MAIN();
