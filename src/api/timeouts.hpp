// The request timeouts: how long fetch waits for the core. Which class a route
// waits in is an option of its row (route.hpp): compiling and statistics
// across the fleet wait for compile-timeout, the core's debug collection up to
// 600 seconds, everything else for nats-timeout.
#pragma once

#include <chrono>

#include "api/route.hpp"
#include "helpers/duration.hpp"

namespace apigw::api {

inline constexpr Duration kDebugTimeout = std::chrono::seconds(600);

// The wait for one class; none has no wait and gives zero.
Duration TimeoutFor(TimeoutClass c, Duration natsTimeout, Duration compileTimeout);

}  // namespace apigw::api
