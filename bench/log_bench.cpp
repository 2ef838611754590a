// Cost of a log call in the caller's thread: one that the level filters out,
// and one that is formatted, stamped, located and queued (a writer drains the
// queue to /dev/null so the sender rarely waits).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "log/log.hpp"
#include "log/testing.hpp"

namespace {

using namespace apigw;

int DevNull() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void BM_FilteredOut(benchmark::State& state) {
  log::testing::Reset(DevNull());
  log::InitNewLogger(DevNull(), log::kWarning);
  int n = 0;
  for (auto _ : state) {
    log::Debug("request %s took %d ms", "GET /api/v1/domains", ++n);
  }
}
BENCHMARK(BM_FilteredOut);

void BM_DebugQueued(benchmark::State& state) {
  log::testing::Reset(DevNull());
  log::InitNewLogger(DevNull(), log::kDebug);
  log::SetLogTimestamp(true);
  int n = 0;
  for (auto _ : state) {
    log::Debug("request %s took %d ms", "GET /api/v1/domains", ++n);
  }
  log::testing::Flush();
}
BENCHMARK(BM_DebugQueued);

// The gateway's set-up: warnings also go into the history ring.
void BM_WarningQueuedWithHistory(benchmark::State& state) {
  log::testing::Reset(DevNull());
  log::InitNewLogger(DevNull(), log::kWarning);
  log::SetHistoryBuffer(100, 300, log::kWarning);
  int n = 0;
  for (auto _ : state) {
    log::Warning("request %s took %d ms", "GET /api/v1/domains", ++n);
  }
  log::testing::Flush();
}
BENCHMARK(BM_WarningQueuedWithHistory);

}  // namespace

BENCHMARK_MAIN();
