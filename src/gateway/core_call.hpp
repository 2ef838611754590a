// Calling the core: the request parameter map goes out as JSON on the
// operation's subject and the core's Response comes back decoded. Writing the
// HTTP reply from it is reply.hpp's job.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ds/error_msg.hpp"
#include "ds/request_params.hpp"
#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::gateway {

// The core's answer, taken out of its Response.
struct CoreReply {
  // The core refused: a record with a message or a code, relayed with its status.
  std::optional<ds::ErrorMsg> Error;
  std::string Format;                  // "prom": RespData goes out as plain text
  std::optional<std::int64_t> Count;   // the X-Query-Count of JSON data
  boost::json::value RespData;         // null when absent or null
};

// Sends `p` on `subject` and waits at most `timeout`. Errors are the
// messaging layer's (a timeout keeps its kind), the gunzip's and the
// decoder's; each is logged here with the trace id and the subject.
boost::asio::awaitable<Result<CoreReply>> CallCore(messaging::NatsHelper& nc, std::string_view subject,
                                                   Duration timeout, const ds::RequestParams& p);

}  // namespace apigw::gateway
