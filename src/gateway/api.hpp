// The gateway object: one per process, built by Setup from the options, owner
// of the NATS connection, the subject generators and every shared holder.
#pragma once

#include <memory>
#include <string>

#include "helpers/error.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/subject.hpp"

namespace apigw::gateway {

class API {
 public:
  API() = default;
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // Builds the gateway from the parsed options; waits for NATS as long as it takes.
  Result<> Setup();
  // Serves until the process ends.
  void Run();

  const std::string& componentID() const { return componentID_; }
  const std::string& hostname() const { return hostname_; }

 private:
  Result<> ConnectNats();

  std::string componentID_;
  std::string hostname_;
  messaging::NatsOptions natsOpts_;
  std::unique_ptr<messaging::NatsHelper> nc_;
  messaging::SubjectGeneratorPtr bgen_;
  messaging::SubjectGeneratorPtr agen_;
};

// What the process entry does after APIMain: run `api`, or end at once with
// `exit_status` when there is none (help, version, generated configuration,
// command-line error).
struct MainOutcome {
  std::unique_ptr<API> api;
  int exit_status = 0;
};

// Parses the options and builds the gateway. An error ends the process with
// status 1 after its text is written to standard error.
Result<MainOutcome> APIMain(int argc, const char* const* argv);

}  // namespace apigw::gateway
