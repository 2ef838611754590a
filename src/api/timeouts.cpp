#include "api/timeouts.hpp"

#include <algorithm>
#include <array>

namespace apigw::api {

namespace {

constexpr std::array<CoreOperation, 16> kCompileTimeout{{
    {"APICreateQRLGroup", "qrlgroup", "create"},
    {"APIUpdateQRLGroup", "qrlgroup", "update"},
    {"APIDeployQRLGroup", "qrlgroup", "deploy"},
    {"APIReloadQRLGroup", "qrlgroup", "reload"},
    {"APICompileQRLGroup", "qrlgroup", "compile"},
    {"APIValidateQRLGroup", "qrlgroup", "validate"},
    {"APIQRLGroupTolmereStats", "qrlgroup", "tolmerestat"},
    {"APIAgentTolmereStats", "agent", "tolmerestat"},
    {"APIRouterTolmereStats", "router", "tolmerestat"},
    {"APITagTolmereStats", "tag", "tolmerestat"},
    {"APIQRLGroupValidateRouting", "qrlgroup", "validaterouting"},
    {"APIAllCIDRRoutes", "cidrroute", "all"},
    {"APIAllGeolocationRoutes", "geolocationroute", "all"},
    {"APIAllASNRoutes", "asnroute", "all"},
    {"APIStats", "stats", "read"},
    {"APIDomainTolmereStats", "domain", "tolmerestat"},
}};

constexpr CoreOperation kDebug{"APIDebug", "debug", "all"};

bool SameSubject(const CoreOperation& a, const CoreOperation& b) {
  return a.Scope == b.Scope && a.Task == b.Task;
}

}  // namespace

std::span<const CoreOperation> CompileTimeoutOperations() { return kCompileTimeout; }

TimeoutClass TimeoutClassOf(const CoreOperation& op) {
  if (op.Method.empty() && op.Scope.empty() && op.Task.empty()) return TimeoutClass::none;
  if (SameSubject(op, kDebug)) return TimeoutClass::debug;
  auto compile = std::ranges::any_of(kCompileTimeout, [&](const CoreOperation& c) { return SameSubject(op, c); });
  return compile ? TimeoutClass::compile : TimeoutClass::nats;
}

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
