// Simulated cache agents for the dev stack: each listens on its basic
// invalidation subject and answers as configured, and the routing data the
// core hands the gateway sends every configured domain to all of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ds/basic_invalidation_data.hpp"
#include "helpers/error.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::devcore {

struct SimulatedAgent {
  enum class Behaviour { answer, fail, missing, silent };
  std::string name;  // also its subject name
  Behaviour behaviour = Behaviour::answer;
  int status = 0;  // for fail
};

// "name:answer", "name:fail=503", "name:missing", "name:silent", separated
// by commas; a bare name answers.
Result<std::vector<SimulatedAgent>> ParseAgents(std::string_view list);

// Every domain (comma-separated) to every agent; ids count from 1.
ds::BasicInvalidationData RoutingFor(const std::vector<SimulatedAgent>& agents, std::string_view domains);

// Subscribes every agent; the subscriptions live as long as the result.
Result<std::vector<messaging::SubscriptionPtr>> RunAgents(messaging::NatsHelper& nc,
                                                          const std::vector<SimulatedAgent>& agents);

}  // namespace apigw::devcore
