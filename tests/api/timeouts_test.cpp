#include "api/timeouts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace apigw::api {
namespace {

using namespace std::chrono_literals;

TEST(Timeouts, ClassFollowsTheSubjectNotTheMethodName) {
  // Keyed by scope and task: any operation on a long subject waits long.
  EXPECT_EQ(TimeoutClassOf({"APIStats", "stats", "read"}), TimeoutClass::compile);
  EXPECT_EQ(TimeoutClassOf({"Other", "stats", "read"}), TimeoutClass::compile);
  EXPECT_EQ(TimeoutClassOf({"APIAllCIDRRoutes", "cidrroute", "all"}), TimeoutClass::compile);
  EXPECT_EQ(TimeoutClassOf({"APIReadCIDRRoute", "cidrroute", "read"}), TimeoutClass::nats);
  EXPECT_EQ(TimeoutClassOf({"APIStatsDelete", "stats", "delete"}), TimeoutClass::nats);
  EXPECT_EQ(TimeoutClassOf({"APIDebug", "debug", "all"}), TimeoutClass::debug);
  EXPECT_EQ(TimeoutClassOf({"APIInternalMetrics", "debug", "internalmetrics"}), TimeoutClass::nats);
  EXPECT_EQ(TimeoutClassOf({}), TimeoutClass::none);
}

TEST(Timeouts, SixteenDistinctCompileOperations) {
  auto ops = CompileTimeoutOperations();
  EXPECT_EQ(ops.size(), 16u);
  std::set<std::string> subjects, methods;
  for (const auto& op : ops) {
    subjects.insert(std::string(op.Scope) + "." + std::string(op.Task));
    methods.insert(std::string(op.Method));
    EXPECT_EQ(TimeoutClassOf(op), TimeoutClass::compile) << op.Method;
  }
  EXPECT_EQ(subjects.size(), 16u);
  EXPECT_EQ(methods.size(), 16u);
}

TEST(Timeouts, WaitPerClass) {
  EXPECT_EQ(TimeoutFor(TimeoutClass::nats, 5s, 90s), 5s);
  EXPECT_EQ(TimeoutFor(TimeoutClass::compile, 5s, 90s), 90s);
  EXPECT_EQ(TimeoutFor(TimeoutClass::debug, 5s, 90s), 600s);
  EXPECT_EQ(TimeoutFor(TimeoutClass::none, 5s, 90s), 0s);
}

}  // namespace
}  // namespace apigw::api
