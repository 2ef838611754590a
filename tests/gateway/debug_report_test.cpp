// The gateway's debug report: the process members first, then the snapshot
// counts and the per-subject dispatch timing, byte for byte.
#include "gateway/debug.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>

namespace apigw::gateway {
namespace {

using namespace std::chrono_literals;

// What the report holds after the process members.
std::string GatewayMembers(const auth::AuthContextHolder::SnapshotCounts& counts, const APIInfo& stats) {
  const debuginfo::Debug d;
  json::Writer process;
  process.BeginObject();
  debuginfo::WriteDebugMembers(process, d);
  const std::string prefix = std::move(process).Take();
  const std::string report = DebugReport(d, counts, stats);
  EXPECT_EQ(report.substr(0, prefix.size()), prefix);
  return report.substr(prefix.size());
}

TEST(DebugReport, AppendsTheSnapshotCountsAndTheDispatchTiming) {
  APIInfo stats;
  EXPECT_EQ(GatewayMembers({.sessions = 2, .pubKeys = 1}, stats),
            R"(,"sessions":2,"publicKeys":1,"apiInfo":{"Subjects":{}}})");
  stats.Add("v1.kernos.accounts.all", 1500us);
  stats.Add("v1.kernos.accounts.all", 3ms);
  stats.Add("v1.kernos.<a>&\"b\"", 2h + 3min + 4s + 5ns);
  stats.Add("v1.kernos.a", 0ns);
  EXPECT_EQ(GatewayMembers({}, stats),
            R"(,"sessions":0,"publicKeys":0,)"
            R"("apiInfo":{"Subjects":{"v1.kernos.\u003ca\u003e\u0026\"b\"":{"Requests":1,)"
            R"("ReqAvgDuration":"2h3m4.000000005s","ReqLastDuration":"2h3m4.000000005s"},)"
            R"("v1.kernos.a":{"Requests":1,"ReqAvgDuration":"0s","ReqLastDuration":"0s"},)"
            R"("v1.kernos.accounts.all":{"Requests":2,"ReqAvgDuration":"2.25ms","ReqLastDuration":"3ms"}}}})");
}

// Each thread records into a part of its own; the report adds them up and
// keeps the duration recorded last, whichever thread recorded it.
TEST(DebugReport, DispatchTimingAddsUpEveryThread) {
  APIInfo stats;
  stats.Add("v1.kernos.a", 1ms);
  std::thread([&] {
    stats.Add("v1.kernos.a", 3ms);
    stats.Add("v1.kernos.b", 2ms);
  }).join();
  auto snap = stats.Snapshot();
  EXPECT_EQ(snap["v1.kernos.a"].requests, 2);
  EXPECT_EQ(snap["v1.kernos.a"].reqAvgDuration, 2ms);
  EXPECT_EQ(snap["v1.kernos.a"].reqLastDuration, 3ms);
  EXPECT_EQ(snap["v1.kernos.b"].requests, 1);
  stats.Add("v1.kernos.a", 5ms);
  snap = stats.Snapshot();
  EXPECT_EQ(snap["v1.kernos.a"].requests, 3);
  EXPECT_EQ(snap["v1.kernos.a"].reqAvgDuration, 3ms);
  EXPECT_EQ(snap["v1.kernos.a"].reqLastDuration, 5ms);
}

}  // namespace
}  // namespace apigw::gateway
