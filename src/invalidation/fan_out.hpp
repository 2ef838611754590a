// Basic invalidation: one request to every agent that serves a domain, all at
// once over pooled reply inboxes, each agent within one time budget over all
// its attempts, and one combined reply: 200 when no agent failed, 500 when
// every agent that has the domain failed, 207 otherwise.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ds/basic_invalidation.hpp"
#include "ds/basic_invalidation_data.hpp"
#include "ds/request_params.hpp"
#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "invalidation/records.hpp"
#include "invalidation/routing.hpp"
#include "messaging/inbox_pool.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::invalidation {

// What a basic invalidation uses of the gateway.
struct FanOut {
  messaging::NatsHelper& nc;
  messaging::InboxPool& pool;
  const BasicInvalidationContext& routing;
};

struct FanOutResult {
  BasicInvalidationResponse response;
  int status = 200;
  std::optional<Error> err;  // set for 400: the request was not sent anywhere
  // For metrics: agents addressed, messages sent to them, and of those the
  // ones after an agent's first.
  std::int64_t agents = 0;
  std::int64_t attempts = 0;
  std::int64_t retries = 0;
};

// Takes the request record from "parsedBody" (or decodes "body"), normalises
// and checks it, looks the agents up and runs one worker per agent. The
// caller's executor may be multi-threaded: the workers run on a strand of it.
boost::asio::awaitable<FanOutResult> BasicInvalidation(FanOut f, const ds::RequestParams& p);

// One agent's outcome; domainNotDeployed keeps the agent out of the overall
// status.
struct workerResponse {
  BasicAgentResponse response;
  bool domainNotDeployed = false;
  std::int64_t attempts = 0;  // requests sent to the agent
};

// Sends `message` to one agent, retrying up to `retries` times, all attempts
// within `budget`, and reads its reply from a pooled inbox, which goes back
// to the pool on every way out.
boost::asio::awaitable<workerResponse> worker(FanOut f, ds::BasicInvalidationAgent agent, std::int64_t retries,
                                              std::shared_ptr<const std::string> message, Duration budget);

// The agent's info text when it has no QRL group with the domain.
inline constexpr std::string_view kDomainNotDeployedInfo =
    "There is no QRLGroup associated with this domain deployed on this agent. Response excluded from the overall "
    "request status.";

}  // namespace apigw::invalidation
