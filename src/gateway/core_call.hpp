// Calling the core: CallCore sends the request parameter map as JSON on the
// operation's subject and returns the core's Response decoded; fetch times
// the call and writes the reply from it (reply.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ds/error_msg.hpp"
#include "ds/request_params.hpp"
#include "gateway/metrics.hpp"
#include "gateway/stats.hpp"
#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "http/response.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::gateway {

// The core's answer to a forwarded request: "Count", "Error", "Format" and
// "RespData", members matched without regard to letter case.
struct CoreResponse {
  std::optional<std::int64_t> count;
  std::optional<ds::ErrorMsg> error;
  std::string format;
  const boost::json::value* respData = nullptr;  // into the decoded value; null when absent or null
};

// Decodes a parsed reply; JSON null is an empty response.
Result<CoreResponse> DecodeResponse(const boost::json::value& v);

// The core's answer, taken out of its Response.
struct CoreReply {
  // The core refused: a record with a message or a code, relayed with its status.
  std::optional<ds::ErrorMsg> error;
  std::string format;                 // "prom": RespData goes out as plain text
  std::optional<std::int64_t> count;  // the X-Query-Count of JSON data
  boost::json::value respData;        // null when absent or null
};

// Sends `p` on `subject` and waits at most `timeout`. Errors are the
// messaging layer's (a timeout keeps its kind), the gunzip's and the
// decoder's; each is logged here with the trace id and the subject.
boost::asio::awaitable<Result<CoreReply>> CallCore(messaging::NatsHelper& nc, std::string_view subject,
                                                   Duration timeout, const ds::RequestParams& p);

// How an endpoint answers the core's success: its status, and whether the
// data goes out (an empty reply keeps the headers the data set).
struct Success {
  int status = 200;
  bool withBody = true;
};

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
