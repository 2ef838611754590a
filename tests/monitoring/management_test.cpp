// The management interface's routes: named checks, 405/404, HEAD, the
// profiling routes only when asked, and a listener that cannot listen.
#include <gtest/gtest.h>

#include <atomic>

#include "http/response.hpp"
#include "monitoring/log_capture.hpp"
#include "monitoring/management.hpp"
#include "monitoring/serving.hpp"

namespace apigw::monitoring {
namespace {

class ManagementTest : public ServingTest {
 protected:
  void Serve(const Management& m) {
    auto listener = m.Serve(io_, "127.0.0.1:0", nullptr, [](const Error&) {});
    ASSERT_TRUE(listener) << listener.error().Message();
    Start(std::move(*listener));
  }
  std::atomic<bool> nats_{true};
  Management WithChecks() {
    Management m;
    m.checks.emplace("nats", [this](const http::Request&) { return nats_.load(); });
    m.checks.emplace("disk", [](const http::Request&) { return true; });
    return m;
  }
};

TEST_F(ManagementTest, HealthyRunsTheRequestedChecks) {
  LogCapture log(log::kWarning);
  Serve(WithChecks());
  struct Case {
    const char* target;
    bool nats;
    int status;
    const char* body;
  } cases[] = {
      {"/healthy", true, 200, "{}"},
      {"/healthy?check=", true, 200, "{}"},
      {"/healthy?check=nats", true, 200, R"({"nats":true})"},
      {"/healthy?check=nats", false, 503, R"({"nats":false})"},
      {"/healthy?check=nats,disk", false, 503, R"({"disk":true,"nats":false})"},
      {"/healthy?check=disk,foo", true, 200, R"({"disk":true})"},
      {"/healthy?check=nats,nats&check=disk", true, 200, R"({"nats":true})"},  // first value only
      {"/healthy?check=%20nats", true, 200, "{}"},                             // pieces are not trimmed
  };
  for (const auto& c : cases) {
    nats_ = c.nats;
    const auto r = Do("GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  EXPECT_NE(log.Output().find("requested check not found: foo available: disk,nats"), std::string::npos)
      << log.Output();
}

TEST_F(ManagementTest, OtherMethodsAndPathsAreRefused) {
  Serve(WithChecks());
  const auto head = Do("HEAD", "/healthy?check=nats");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(Do("POST", "/healthy").status, 405);
  EXPECT_EQ(Do("GET", "/nothing").status, 404);
  EXPECT_EQ(Do("GET", "/debug/pprof/").status, 404);  // profiling not asked for
}

TEST_F(ManagementTest, ProfilingRoutesAndExtraEndpointsWhenAsked) {
  Management m = WithChecks();
  m.pprof = true;
  m.endpoints.emplace("GET /extra", [](http::Request&, http::Response& w) -> boost::asio::awaitable<void> {
    w.SetBody("extra");
    co_return;
  });
  Serve(m);
  EXPECT_EQ(Do("GET", "/debug/pprof/").status, 200);
  EXPECT_EQ(Do("GET", "/debug/pprof/cmdline").status, 200);
  EXPECT_EQ(Do("GET", "/extra").body, "extra");
  EXPECT_EQ(Do("HEAD", "/extra").status, 200);
}

// Connections to the management port are bounded in time and in number,
// so that they can never hold the descriptors the API needs: a silent one
// and an idle keep-alive one are closed after their timeouts, one beyond
// the cap at once; health checks are answered again as soon as there is room.
TEST_F(ManagementTest, ConnectionsAreBoundedInTimeAndNumber) {
  using namespace std::chrono_literals;
  Management m = WithChecks();
  m.limits = {.timeouts = {.readHeader = 3s, .read = 5s, .write = {}, .idle = 3s}, .maxConnections = 2};
  Serve(m);

  http::testing::Client silent(Port(), "127.0.0.1", 6s);
  http::testing::Client kept(Port(), "127.0.0.1", 6s);
  ASSERT_TRUE(kept.Send(http::testing::RequestText("GET", "/healthy")));
  auto first = kept.Read();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 200);
  // Closed well before any timeout could have closed it.
  http::testing::Client beyond(Port(), "127.0.0.1", 2s);
  EXPECT_TRUE(beyond.WaitClosed());
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_TRUE(kept.WaitClosed());
  EXPECT_EQ(Do("GET", "/healthy").status, 200);
}

TEST_F(ManagementTest, AnAddressInUseIsAnError) {
  Serve(WithChecks());
  Management other;
  auto second = other.Serve(io_, "127.0.0.1:" + std::to_string(Port()), nullptr, [](const Error&) {});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Message().find("address already in use"), std::string::npos) << second.error().Message();
  auto bad = other.Serve(io_, "localhost", nullptr, [](const Error&) {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "address localhost: missing port in address");
}

}  // namespace
}  // namespace apigw::monitoring
