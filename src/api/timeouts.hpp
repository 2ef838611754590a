// The request timeouts table: operations that compile or gather statistics
// across the fleet wait for compile-timeout, the core's debug collection up to
// 600 seconds, everything else for nats-timeout. Keyed by subject, so two
// routes on one operation always share their timeout.
#pragma once

#include <chrono>
#include <span>

#include "api/route.hpp"
#include "helpers/duration.hpp"

namespace apigw::api {

inline constexpr Duration kDebugTimeout = std::chrono::seconds(600);

// The operations that wait for compile-timeout.
std::span<const CoreOperation> CompileTimeoutOperations();

// By scope and task, that is by subject. An empty operation is not forwarded.
TimeoutClass TimeoutClassOf(const CoreOperation& op);

// The wait for one class; none has no wait and gives zero.
Duration TimeoutFor(TimeoutClass c, Duration natsTimeout, Duration compileTimeout);

}  // namespace apigw::api
