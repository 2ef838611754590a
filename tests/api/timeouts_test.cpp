#include "api/timeouts.hpp"

#include <gtest/gtest.h>

namespace apigw::api {
namespace {

using namespace std::chrono_literals;

// Which rows wait in which class is pinned in routes_test.cpp.
TEST(Timeouts, WaitPerClass) {
  EXPECT_EQ(TimeoutFor(TimeoutClass::nats, 5s, 90s), 5s);
  EXPECT_EQ(TimeoutFor(TimeoutClass::compile, 5s, 90s), 90s);
  EXPECT_EQ(TimeoutFor(TimeoutClass::debug, 5s, 90s), 600s);
  EXPECT_EQ(TimeoutFor(TimeoutClass::none, 5s, 90s), 0s);
}

}  // namespace
}  // namespace apigw::api
