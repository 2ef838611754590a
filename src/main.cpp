// Process entry: options, then the gateway until the process ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "auth/dummy_hash.hpp"
#include "gateway/api.hpp"
#include "log/log.hpp"
#include "priv/file_limit.hpp"
#include "priv/stop_signals.hpp"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask: the
  // stop signals are taken by the watcher (or the root supervisor's wait).
  apigw::priv::BlockStopSignals();
  // A peer that goes away mid-write must cost an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before anything else, so that a root supervisor's copy inherits it.
  const auto limit = apigw::priv::RaiseFileLimit();

  if (auto prepared = apigw::auth::PrepareDummyHash(); !prepared) {
    std::cerr << prepared.error().Message() << "\n";
    return 1;
  }

  auto outcome = apigw::gateway::APIMain(argc, argv);
  if (!outcome) {
    std::cerr << outcome.error().Message() << "\n";
    return 1;
  }
  if (!outcome->api) return outcome->exitStatus;
  if (!limit) apigw::log::Warning("could not raise the open file limit: %v", limit.error());
  else if (limit->now != limit->before)
    apigw::log::Info("raised the open file limit from %d to %d", limit->before, limit->now);
  else apigw::log::Info("open file limit: %d", limit->now);
  // Serving ends with a failure of the API listener (status 1: a supervisor
  // that restarts on failure must see one) or after a drain asked for by
  // SIGTERM or SIGINT (status 0).
  const auto served = outcome->api->Run();
  // Background tasks still use the gateway: end here without running
  // destructors under them. Final lines were written synchronously.
  std::fflush(nullptr);
  std::_Exit(served ? 0 : 1);
}
