// Basic invalidation end to end: the real gateway binary, a real nats-server,
// the fake core serving the routing data and simulated agents; the
// pipeline's permission checks in their order, the fan-out and its reply.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "ds/basic_invalidation_data.hpp"
#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "json/codec.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

constexpr const char* kRoute = "/api/v1/invalidations/basic";

// All tests share one set of servers and agents, started once for the suite, because starting the
// processes is slow compared with a request. The members are static for that reason, and the tests
// only send requests, so they do not depend on the order they run in.
class BasicInvalidation : public ::testing::Test {
 protected:
  // The start order matters: everything else connects to the NATS server, and the core's data and
  // the agents are in place before the gateway starts, so its first fetch can already succeed.
  static void SetUpTestSuite() {
    nats_ = new NatsServer();
    ASSERT_TRUE(nats_->Started());
    core_ = new FakeCore(nats_->Url());
    // example.com is served by a1 (answers) and a2 (has no QRL group with
    // it); a broadcast also reaches a3, which fails.
    ds::BasicInvalidationData routing;
    routing.agents = {{1, "a1", "a1"}, {2, "a2", "a2"}, {3, "a3", "a3"}};
    // The key has mixed case and a trailing dot, while the tests ask for "example.com" and
    // "EXAMPLE.com.". They are served only if both sides are brought to one form before matching.
    routing.domainToAgents["Example.COM."] = {routing.agents[0], routing.agents[1]};
    const std::string routingJSON = json::Marshal(routing);
    // The handler runs long after this function has returned, so it captures its own copy of the
    // JSON text.
    core_->On("v1.kernos.invalidationbasic.all", [routingJSON](const messaging::Msg&) { return routingJSON; });
    // The sessions noperm and member share organization 5 and differ only in the last argument, so
    // a different answer to the same body comes from that alone. The admin session has 0 there and
    // gets through although its last argument is false.
    core_->AddSession("admin", 0, false);
    core_->AddSession("noperm", 5, false);
    core_->AddSession("member", 5, true);
    // Organization 5 has only Example.COM., so a request for other.com from member reaches the
    // ownership check and is refused.
    core_->SetOrgDomains({{5, {{"Example.COM.", 1}}}, {6, {{"other.com", 2}}}});

    agents_ = new FakeAgents(nats_->Url(), "a1,a2:missing,a3:fail=503");
    ASSERT_TRUE(agents_->Ready());

    port_ = FreeLoopbackPort();
    gw_ = new Background(
        GatewayBinary(),
        {"-nats-server=" + nats_->Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port_), "-log=warning"},
        {});
    // Ready once the routing data has been fetched.
    ASSERT_TRUE(WaitFor(
        [] { return Call("admin", R"({"domain":"example.com","method":"ban","path":"/"})").status == 200; }, 20s))
        << gw_->Out() << gw_->Err();
  }
  // Runs in reverse order of the start, so the gateway is gone before the servers it talks to. If
  // the setup stopped early, the remaining pointers are still null and deleting them does nothing.
  static void TearDownTestSuite() {
    delete gw_;
    delete agents_;
    delete core_;
    delete nats_;
  }

  static HttpReply Call(const std::string& session, const std::string& body) {
    return HttpDo(port_, "POST", kRoute, {{"Authorization", "Bearer " + core_->AccessToken(session)}}, body);
  }

  static inline NatsServer* nats_ = nullptr;
  static inline FakeCore* core_ = nullptr;
  static inline FakeAgents* agents_ = nullptr;
  static inline Background* gw_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(BasicInvalidation, PermissionChecksRefuseInTheirOrder) {
  const std::string ok = R"({"domain":"EXAMPLE.com.","method":"ban","path":"/"})";
  const std::string broadcast = R"({"domain":"example.com","method":"ban","path":"/","broadcast":true})";
  struct Case {
    const char* session;
    std::string body;
    int status;
    const char* message;  // nullptr: served
  };
  // Several rows break two rules at once, and the message shows which check comes first. A
  // broadcast from noperm is refused for the missing sysadmin rights, not for the missing gateway
  // permission. An empty domain from member fails the ownership check with 403, while admin gets
  // as far as validation and its 400. Only a request for an owned domain lets member reach the
  // check on retries.
  const Case cases[] = {
      {"member", ok, 200, nullptr},
      {"member", broadcast, 403, "broadcast requires sysadmin privileges"},
      {"noperm", broadcast, 403, "broadcast requires sysadmin privileges"},
      {"noperm", ok, 403, "missing required gateway permission"},
      {"member", R"({"domain":"other.com","method":"ban","path":"/"})", 403,
       "domain not owned by or not deployed in your organization"},
      {"member", R"({"domain":"","method":"ban","path":"/"})", 403,
       "domain not owned by or not deployed in your organization"},
      {"member", "", 400, "missing request body"},
      {"member", "{", 400, "invalid request body"},
      {"member", R"({"domain":"example.com","attemptTTL":"soon"})", 400, "invalid request body"},
      {"member", R"({"domain":"example.com","method":"ban","path":"/","retries":-1})", 400,
       "Could not handle request: -1 does not validate as positive"},
      {"admin", R"({"domain":"","method":"ban","path":"/"})", 400, "Could not handle request: domain is required"},
      {"admin", R"({"domain":"nowhere.org","method":"ban","path":"/"})", 400, "no agents found for the domain"},
  };
  for (const Case& c : cases) {
    const HttpReply r = Call(c.session, c.body);
    EXPECT_EQ(r.status, c.status) << c.session << " " << c.body << ": " << r.body;
    // A served request answers with the agents' outcomes instead of an error object, so only its
    // status is checked here.
    if (c.message) {
      // Comparing serialized text also fixes the member order, errorMsg before errorCode.
      EXPECT_EQ(r.body, bj::serialize(bj::object{{"errorMsg", c.message}, {"errorCode", c.status}}))
          << c.session << " " << c.body;
    }
  }
}

TEST_F(BasicInvalidation, RepliesWithEveryAgentsOutcome) {
  HttpReply r = Call("member", R"({"domain":"Example.com","method":"ban","path":"/img"})");
  ASSERT_EQ(r.status, 200) << r.body;
  bj::object body = bj::parse(r.body).as_object();
  std::vector<std::string> keys;
  for (const auto& m : body) keys.emplace_back(m.key());
  // Boost.JSON objects keep the order in which members were parsed, so this compares the order in
  // the reply text and not just the set of names.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "agentResponses", "agentDestinations"}));
  EXPECT_EQ(body.at("status"), "success");
  EXPECT_EQ(body.at("agentDestinations"), 2);
  for (const auto& e : body.at("agentResponses").as_array()) {
    const auto& entry = e.as_object();
    // Entries are told apart by name, so the test does not rely on the order in which the agents
    // are listed.
    if (entry.at("agentName") == "a1") {
      // The whole entry is compared, so a success must not carry an info or error member.
      EXPECT_EQ(bj::serialize(entry),
                R"({"agentName":"a1","agentID":1,"tolmereStatusCode":200,"objectsInvalidated":1,"retryAttempts":0})");
    } else {
      // An agent that lacks the group reports status 0 with an info text and does not count as a
      // failure: the reply as a whole is still 200 and "success".
      EXPECT_EQ(entry.at("tolmereStatusCode"), 0);
      EXPECT_EQ(entry.at("agentID"), 2);
      EXPECT_TRUE(entry.contains("info"));
    }
  }

  // The same domain without broadcast is refused with "no agents found for the domain". With
  // broadcast the request goes to all three agents whatever the domain, and the one failure from
  // a3 is enough to turn the reply into a 207 with status "failure".
  r = Call("admin", R"({"domain":"nowhere.org","method":"ban","path":"/","broadcast":true,"retries":1})");
  ASSERT_EQ(r.status, 207) << r.body;
  body = bj::parse(r.body).as_object();
  EXPECT_EQ(body.at("status"), "failure");
  EXPECT_EQ(body.at("agentDestinations"), 3);
  for (const auto& e : body.at("agentResponses").as_array()) {
    if (e.at("agentName") != "a3") continue;
    EXPECT_EQ(e.at("tolmereStatusCode"), 503);
    EXPECT_EQ(e.at("error"), "devcore agent a3: invalidation failed");
    // Only repeats are counted: with retries set to 1, a3 fails on the first attempt and once
    // more, which gives 1 and not 2.
    EXPECT_EQ(e.at("retryAttempts"), 1);
  }
}

}  // namespace
}  // namespace apigw::testing
