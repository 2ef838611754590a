/*
 * Maps a route's timeout class to a duration, choosing between two caller-supplied values, a fixed
 * constant and zero.
 */
#include "api/timeouts.hpp"

namespace apigw::api {

Duration TimeoutFor(TimeoutClass c, Duration natsTimeout, Duration compileTimeout) {
  switch (c) {
    case TimeoutClass::nats: return natsTimeout;
    case TimeoutClass::compile: return compileTimeout;
    case TimeoutClass::debug: return kDebugTimeout;
    case TimeoutClass::none: break;
  }
  return Duration::zero();
}

}  // namespace apigw::api
