// Cost of drawing one NUID (trace ids, reply subjects and inbox names are drawn per request).
#include <benchmark/benchmark.h>

#include "helpers/nuid.hpp"

static void BM_NextNuidIntoBuffer(benchmark::State& state) {
  char buf[apigw::Nuid::kLength];
  for (auto _ : state) {
    apigw::NextNuid(buf);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_NextNuidIntoBuffer)->Threads(1)->Threads(2);

static void BM_NextNuidString(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(apigw::NextNuid());
}
BENCHMARK(BM_NextNuidString);

BENCHMARK_MAIN();
