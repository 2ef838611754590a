// Dispatch to the core: the request parameter map goes out as JSON on the
// operation's subject, the core's Response comes back and becomes the HTTP
// reply (relayed data or an error record, count header, gzip). Also the two
// writers of error replies.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "ds/error_msg.hpp"
#include "ds/request_params.hpp"
#include "gateway/stats.hpp"
#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "http/response.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::gateway {

// Status, then an ErrorMsg with the message, the status as "errorCode" and
// the trace id when given.
void apiError(http::Response& w, int status, std::string_view message, std::string_view traceId = {});
// Status ErrorCode (500 when it is not an HTTP status), then the record
// without "errorCode" and "data".
void Respond(http::Response& w, ds::ErrorMsg e);
// Logs "failed to write response, %v" at warning level: for replies whose
// loss is worth a line (see http::Response::SetWriteFailed).
void LogReplyLost(const Error& err);

// What fetch needs of the gateway.
struct Dispatch {
  messaging::NatsHelper& nc;
  APIInfo& stats;
};

// Sends the map on `subject` and waits at most `timeout`. On success the
// reply's headers are set and the body bytes come back for the caller to
// write; on error the error reply has been written already (except after a
// compression failure, when nothing was written) and the caller writes
// nothing more.
boost::asio::awaitable<Result<std::string>> fetch(Dispatch d, http::Response& w, std::string_view subject,
                                                  Duration timeout, const ds::RequestParams& p);

}  // namespace apigw::gateway
