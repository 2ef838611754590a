// Process entry: options, then the gateway until the process ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "auth/dummy_hash.hpp"
#include "gateway/api.hpp"

int main(int argc, char** argv) {
  // A peer that goes away mid-write must cost an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  if (auto prepared = apigw::auth::PrepareDummyHash(); !prepared) {
    std::cerr << prepared.error().message() << "\n";
    return 1;
  }

  auto outcome = apigw::gateway::APIMain(argc, argv);
  if (!outcome) {
    std::cerr << outcome.error().message() << "\n";
    return 1;
  }
  if (!outcome->api) return outcome->exit_status;
  outcome->api->Run();
  // No orderly shutdown: background tasks still use the gateway, so end here
  // without running destructors under them. Final lines were written synchronously.
  std::fflush(nullptr);
  std::_Exit(0);
}
