/*
 * Runs one forwarded request in order: call the core, count the call, write the reply, then add
 * the total time to the subject's statistics.
 */
#include "gateway/dispatch.hpp"

#include <chrono>

#include "gateway/core_call.hpp"

namespace apigw::gateway {

boost::asio::awaitable<void> fetch(Dispatch d, http::Response& w, std::string_view subject, Duration timeout,
                                   const ds::RequestParams& p, Success success) {
  const auto start = std::chrono::steady_clock::now();
  auto call = CallCore(d.nc, subject, timeout, p);
  Result<CoreReply> reply = co_await std::move(call);
  // Must come before WriteCoreReply, which takes reply by move; the error is read here.
  if (d.metrics) Metrics::CoreCall(*d.metrics, std::chrono::steady_clock::now() - start, reply ? nullptr : &reply.error());
  WriteCoreReply(w, std::move(reply), p, subject, success);
  d.stats.stat(start, subject);
}

}  // namespace apigw::gateway
