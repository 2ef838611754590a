// The gateway's debug report: the process members every component reports,
// then the gateway's own (snapshot counts and per-subject dispatch timing).
#pragma once

#include <string>

#include "auth/context.hpp"
#include "debuginfo/report.hpp"
#include "gateway/stats.hpp"

namespace apigw::gateway {

std::string DebugReport(const debuginfo::Debug& d, const auth::AuthContextHolder::SnapshotCounts& counts,
                        const APIInfo& stats);

}  // namespace apigw::gateway
