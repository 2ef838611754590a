// The request path end to end: the real gateway binary, a real nats-server and
// a fake core, talked to over HTTP (replies over HTTP and HTTPS: replies_test.cpp).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <iostream>
#include <regex>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/json_text.hpp"
#include "integration/process.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

constexpr int kMaxBody = 4096;

class Api : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nats_ = new NatsServer();
    ASSERT_TRUE(nats_->Started());
    core_ = new FakeCore(nats_->Url());
    core_->AddSession("sess-1");
    port_ = FreeLoopbackPort();
    gw_ = new Background(GatewayBinary(),
                         {"-nats-server=" + nats_->Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port_),
                          "-nats-timeout=1s", "-max-body-size=" + std::to_string(kMaxBody),
                          "-trusted-proxy-cidrs=127.0.0.0/8", "-log=warning"},
                         {});
    ASSERT_TRUE(WaitFor([] { return HttpDo(port_, "GET", "/api/v1/accounts").status == 401; }, 20s))
        << gw_->Out() << gw_->Err();
  }
  static void TearDownTestSuite() {
    delete gw_;
    delete core_;
    delete nats_;
  }

  static HttpReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Authorization", "Bearer " + core_->AccessToken("sess-1"));
    return HttpDo(port_, method, target, headers, body);
  }
  static inline NatsServer* nats_ = nullptr;
  static inline FakeCore* core_ = nullptr;
  static inline Background* gw_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(Api, ForwardsTheRequestParameterMap) {
  const auto r = Call("POST", "/api/v1/accounts?b=2&a=1&a=3&flag", R"({"name":"bob"})",
                      {{"X-Forwarded-For", "198.51.100.7, 127.0.0.9"}, {"x-custom-thing", "v"}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.Header("server"), "TolmereControllerAPIGW/7.6.0");
  EXPECT_EQ(r.Header("content-type"), "application/json");
  const auto m = Json(r.body).as_object();
  EXPECT_EQ(S(m.at("sessionId")), "sess-1");
  EXPECT_EQ(S(m.at("apimethod")), "POST");
  EXPECT_EQ(S(m.at("apiversion")), "v1");
  EXPECT_EQ(S(m.at("body")), "eyJuYW1lIjoiYm9iIn0=");  // base64 of the raw body
  EXPECT_EQ(S(m.at("clientIP")), "198.51.100.7");      // the peer is a trusted proxy
  EXPECT_TRUE(std::regex_match(std::string(m.at("traceId").as_string()), std::regex("[0-9A-Za-z]{22}")));
  EXPECT_EQ(bj::serialize(m.at("query")), R"({"a":"1","b":"2","flag":""})");
  const auto& h = m.at("headers").as_object();
  EXPECT_TRUE(h.at("Authorization").is_null());  // the token travels no further
  EXPECT_EQ(bj::serialize(h.at("X-Custom-Thing")), R"(["v"])");
  EXPECT_FALSE(h.contains("Host"));
  EXPECT_EQ(core_->Count("v1.kernos.account.create"), 1);
}

TEST_F(Api, ValidationRefusesBeforeForwarding) {
  const int before = core_->Count("v1.kernos.account.create");
  const auto r = Call("POST", "/api/v1/accounts", R"({"role":{"name":"not a name!"}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(core_->Count("v1.kernos.account.create"), before);
  const auto bad_id = Call("GET", "/api/v1/accounts/abc");
  EXPECT_EQ(bad_id.status, 400);
}

TEST(ApiReadiness, RefusesWithoutASnapshot) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  FakeCore core(nats.Url(), /*serve_snapshot=*/false);
  const int port = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port)}, {});
  HttpReply r;
  ASSERT_TRUE(WaitFor([&] { return (r = HttpDo(port, "GET", "/api/v1/accounts")).status != 0; }, 20s));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"errorMsg":"service currently unavailable","errorCode":503})");
  // A pushed snapshot makes it ready.
  core.AddSession("s");
  EXPECT_TRUE(WaitFor([&] { return HttpDo(port, "GET", "/api/v1/accounts").status == 401; }, 10s));
}

TEST(ApiListener, PortInUseEndsTheProcessWithStatusOne) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(nats.Port())},
                {});
  ASSERT_TRUE(WaitFor([&] { return !gw.Running(); }, 20s));
  EXPECT_EQ(gw.Stop(), 1);  // a failure, for a supervisor that restarts on one
  EXPECT_NE(gw.Out().find("ERROR "), std::string::npos);
  EXPECT_NE(gw.Out().find("failed to create TCP listener, listen tcp 127.0.0.1:" + std::to_string(nats.Port())),
            std::string::npos)
      << gw.Out();
}

// A core reply nested beyond the parser's depth limit is a failed call, not
// a crash; one just within it is relayed whole.
TEST_F(Api, DeeplyNestedCoreRepliesAreRefusedNotCrashedOn) {
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string reply;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {std::string(100'000, '['), 500, ""},
      {R"({"RespData":)" + repeat(R"({"a":)", 100'000), 500, ""},
      {R"({"RespData":)" + repeat("[", 999) + repeat("]", 999) + "}", 200, repeat("[", 999) + repeat("]", 999)},
  };
  for (const Case& c : cases) {
    core_->On("v1.kernos.tag.all", [&c](const messaging::Msg&) { return c.reply; });
    const auto r = Call("GET", "/api/v1/tags");
    EXPECT_EQ(r.status, c.status) << c.reply.substr(0, 20) << ": " << r.error;
    if (c.status == 500) {
      const bj::value v = Json(r.body);
      EXPECT_EQ(S(v.at("errorMsg")), "exceeded max depth") << r.body;
    } else {
      EXPECT_EQ(r.body, c.body);
    }
  }
  EXPECT_TRUE(gw_->Running());
}

// A gateway started before the core serves as soon as the core is up: the
// dev core pushes its snapshot when it starts, as a core does on every
// change, and the gateway does not wait for its next fetch a minute later.
TEST(ApiReadiness, ServesOnceACoreStartedAfterItPushesItsSnapshot) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  const int port = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port)}, {});
  // The gateway's own fetch at start found no core.
  ASSERT_TRUE(gw.WaitForOutput("failed to get keys and sessions", 20s)) << gw.Out();
  EXPECT_EQ(HttpDo(port, "GET", "/api/v1/accounts").status, 503);

  Background core(DEVCORE_BINARY, {"-nats-server=" + nats.Url(), "-user=dev", "-password=secret"}, {});
  ASSERT_TRUE(core.WaitForOutput("devcore: serving", 20s)) << core.Out() << core.Err();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor([&] { return HttpDo(port, "GET", "/api/v1/accounts").status == 401; }, 10s));
  std::cout << "ready "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms after the core announced itself\n";
  // And the pushed routing data serves basic invalidation.
  const auto login = HttpDo(port, "POST", "/api/v1/auth/login", {}, R"({"username":"dev","password":"secret"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = std::string(bj::parse(login.body).at("accessToken").as_string());
  HttpReply purge;
  EXPECT_TRUE(WaitFor(
      [&] {
        purge = HttpDo(port, "POST", "/api/v1/invalidations/basic", {{"Authorization", "Bearer " + token}},
                       R"({"domain":"example.com","method":"ban","path":"/"})");
        return purge.status == 200;
      },
      10s))
      << purge.status << " " << purge.body;
}

}  // namespace
}  // namespace apigw::testing
