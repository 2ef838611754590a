// Dispatch to the core: one forwarded request, timed per subject, from the
// call to the written reply.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "ds/request_params.hpp"
#include "gateway/metrics.hpp"
#include "gateway/reply.hpp"
#include "gateway/stats.hpp"
#include "helpers/duration.hpp"
#include "http/response.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::gateway {

// What fetch needs of the gateway.
struct Dispatch {
  messaging::NatsHelper& nc;
  APIInfo& stats;
  Metrics::CoreSubject* metrics = nullptr;  // the subject's figures, when counted
};

// Calls the core on `subject`, waiting at most `timeout`, and writes the
// reply (WriteCoreReply). Every call counts in the subject's statistics,
// failed ones included.
boost::asio::awaitable<void> fetch(Dispatch d, http::Response& w, std::string_view subject, Duration timeout,
                                   const ds::RequestParams& p, Success success);

}  // namespace apigw::gateway
