// The gateway's debug report: the process members every component reports,
// then the gateway's own (snapshot counts and per-subject dispatch timing).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "auth/context.hpp"
#include "debuginfo/report.hpp"
#include "gateway/stats.hpp"
#include "json/record.hpp"

namespace apigw::gateway {

// What the gateway adds to the process members.
struct GatewayDebug {
  std::uint64_t sessions = 0;
  std::uint64_t publicKeys = 0;
  APIStats apiInfo;
};

std::string DebugReport(const debuginfo::Debug& d, const auth::AuthContextHolder::SnapshotCounts& counts,
                        const APIInfo& stats);

}  // namespace apigw::gateway

namespace apigw::json {

template <>
struct Record<gateway::GatewayDebug> {
  using R = gateway::GatewayDebug;
  static constexpr std::string_view kTypeName = "gateway.GatewayDebug";
  static constexpr auto kMembers = std::tuple{
      Bind("sessions", &R::sessions),
      Bind("publicKeys", &R::publicKeys),
      Bind("apiInfo", &R::apiInfo),
  };
};

}  // namespace apigw::json
