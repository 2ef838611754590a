// The request path end to end: the real gateway binary, a real nats-server and
// a fake core, talked to over HTTP.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "messaging/gzip.hpp"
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
  static bj::value Json(const std::string& text) {
    boost::system::error_code ec;
    auto v = bj::parse(text, ec);
    EXPECT_FALSE(ec) << text;
    return v;
  }

  static std::string S(const bj::value& v) { return v.is_string() ? std::string(v.as_string()) : bj::serialize(v); }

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
  EXPECT_EQ(S(m.at("clientIP")), "198.51.100.7");       // the peer is a trusted proxy
  EXPECT_TRUE(std::regex_match(std::string(m.at("traceId").as_string()), std::regex("[0-9A-Za-z]{22}")));
  EXPECT_EQ(bj::serialize(m.at("query")), R"({"a":"1","b":"2","flag":""})");
  const auto& h = m.at("headers").as_object();
  EXPECT_TRUE(h.at("Authorization").is_null());  // the token travels no further
  EXPECT_EQ(bj::serialize(h.at("X-Custom-Thing")), R"(["v"])");
  EXPECT_FALSE(h.contains("Host"));
  EXPECT_EQ(core_->Count("v1.kernos.account.create"), 1);
}

TEST_F(Api, PipelineRefusals) {
  struct Case {
    std::string method, target;
    bool token;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/api/v1/accounts", false, 401, R"({"errorMsg":"no valid authorization header found","errorCode":401})"},
      {"GET", "/api/v2/accounts", true, 400,
       R"({"errorMsg":"Version v2 is not a supported API Version.\nSupported versions are: v1 ","errorCode":400})"},
      {"GET", "/api/v1/nothing-here", true, 404, "404 page not found\n"},
      {"PATCH", "/api/v1/accounts", true, 405, ""},
      {"POST", "/api/v1/auth/impersonate/org/abc", true, 404, "404 page not found\n"},
      {"POST", "/api/v1/auth/impersonate/org/stop", true, 405, ""},
      {"GET", "/api/v1/accounts/", true, 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    const auto r = c.token ? Call(c.method, c.target) : HttpDo(port_, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(r.Header("server"), "TolmereControllerAPIGW/7.6.0") << c.target;
  }
  const auto moved = Call("GET", "/api/v1//accounts/./x/../7?q=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.Header("location"), "/api/v1/accounts/7?q=1");
}

TEST_F(Api, BodyLimitIsExact) {
  const std::string at_limit(kMaxBody, ' ');
  EXPECT_EQ(Call("PUT", "/api/v1/accounts/attributes", at_limit).status, 200);
  const auto over = Call("PUT", "/api/v1/accounts/attributes", at_limit + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, R"({"errorMsg":"request body too large","errorCode":413})");
}

TEST_F(Api, ValidationRefusesBeforeForwarding) {
  const int before = core_->Count("v1.kernos.account.create");
  const auto r = Call("POST", "/api/v1/accounts", R"({"role":{"name":"not a name!"}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(core_->Count("v1.kernos.account.create"), before);
  const auto bad_id = Call("GET", "/api/v1/accounts/abc");
  EXPECT_EQ(bad_id.status, 400);
}

TEST_F(Api, SuccessShapes) {
  core_->On("v1.kernos.account.update", [](const messaging::Msg&) { return R"({"RespData":{"dropped":true}})"; });
  const auto updated = Call("PUT", "/api/v1/accounts/7", R"({"name":"x"})");
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(updated.body, "");
  core_->On("v1.kernos.invalidation.delete", [](const messaging::Msg&) { return R"({"RespData":{"kept":1}})"; });
  const auto deleted = Call("DELETE", "/api/v1/invalidations/7");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"kept":1})");
}

TEST_F(Api, RelaysTheCoresReply) {
  core_->On("v1.kernos.account.all", [](const messaging::Msg&) {
    return R"({"count":0,"respdata":[{"z":9007199254740993,"a":"<b>&","n":1.5e-7,"m":1e21}]})";
  });
  const auto list = Call("GET", "/api/v1/accounts");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("x-query-count"), "0");
  EXPECT_EQ(list.body, R"([{"a":"\u003cb\u003e\u0026","m":1e+21,"n":1.5e-7,"z":9007199254740993}])");

  core_->On("v1.kernos.stats.read", [](const messaging::Msg&) {
    return R"({"Format":"prom","Count":3,"RespData":"metric 1\nother 2\n"})";
  });
  const auto prom = Call("GET", "/api/v1/stats");
  EXPECT_EQ(prom.status, 200);
  EXPECT_EQ(prom.Header("content-type"), "text/plain");
  EXPECT_EQ(prom.body, "metric 1\nother 2\n");
  EXPECT_FALSE(prom.Header("x-query-count"));

  core_->On("v1.kernos.domain.read", [](const messaging::Msg&) {
    return R"({"Error":{"errorMsg":"no such domain","errorCode":404,"details":{"id":7},"data":{"secret":1}}})";
  });
  const auto missing = Call("GET", "/api/v1/domains/7");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"errorMsg":"no such domain","details":{"id":7}})");

  core_->On("v1.kernos.domain.all", [](const messaging::Msg&) {
    return R"({"Error":{"oAuthErrorKey":"invalid_grant","errorMsg":"expired","errorCode":400}})";
  });
  const auto oauth = Call("GET", "/api/v1/domains");
  EXPECT_EQ(oauth.status, 400);
  EXPECT_EQ(oauth.body, R"({"error":"invalid_grant","error_description":"expired"})");

  core_->On("v1.kernos.tag.all", [](const messaging::Msg&) {
    return R"({"Error":{"errorMsg":"","errorCode":0},"RespData":[1]})";  // no error after all
  });
  EXPECT_EQ(Call("GET", "/api/v1/tags").body, "[1]");
}

TEST_F(Api, CompressesLargeRepliesForClientsThatAcceptGzip) {
  // 1024 and 1025 bytes of JSON: a string of n-2 characters.
  for (std::size_t size : {std::size_t{1024}, std::size_t{1025}}) {
    const std::string text(size - 2, 'x');
    core_->On("v1.kernos.file.all", [text](const messaging::Msg&) {
      auto packed = messaging::gzipData("{\"RespData\":\"" + text + "\"}");  // the core may compress too
      return std::optional<std::string>(*packed);
    });
    const auto r = Call("GET", "/api/v1/files", "", {{"Accept-Encoding", "deflate, gzip;q=1.0"}});
    ASSERT_EQ(r.status, 200);
    if (size == 1024) {
      EXPECT_FALSE(r.Header("content-encoding"));
      EXPECT_EQ(r.body.size(), 1024u);
    } else {
      EXPECT_EQ(r.Header("content-encoding"), "gzip");
      EXPECT_EQ(r.Header("vary"), "Accept-Encoding");
      auto plain = messaging::gunzipData(r.body);
      ASSERT_TRUE(plain.has_value());
      EXPECT_EQ(plain->size(), 1025u);
    }
  }
}

TEST_F(Api, CoreTimeoutAnswers500WithTheTraceId) {
  core_->On("v1.kernos.org.all", [](const messaging::Msg&) { return std::optional<std::string>(); });
  const auto r = Call("GET", "/api/v1/orgs");
  EXPECT_EQ(r.status, 500);
  const auto e = Json(r.body).as_object();
  EXPECT_TRUE(std::regex_match(std::string(e.at("errorMsg").as_string()),
                               std::regex("timeout waiting for reply on subject _INBOX\\.controller\\.[0-9A-Za-z]{22}")))
      << r.body;
  EXPECT_EQ(e.at("traceId").as_string().size(), 22u);
  EXPECT_FALSE(e.contains("errorCode"));

  core_->On("v1.kernos.role.all", [](const messaging::Msg&) { return std::optional<std::string>("not json"); });
  const auto garbled = Call("GET", "/api/v1/roles");
  EXPECT_EQ(garbled.status, 500);
  EXPECT_TRUE(Json(garbled.body).as_object().contains("traceId"));
}

TEST_F(Api, LoginRefreshAndCallback) {
  const auto login = HttpDo(port_, "POST", "/api/v1/auth/login", {}, R"({"username":"u"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const auto q = Json(login.body).as_object().at("query").as_object();
  EXPECT_EQ(S(q.at("oauth")), "false");
  EXPECT_EQ(S(q.at("callback")), "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/orgs/_ID_/callback");

  const auto oauth = HttpDo(port_, "POST", "/api/v1/auth/oauth/token?callback=https%3A%2F%2Fidp%2Fcb", {}, "");
  const auto oq = Json(oauth.body).as_object().at("query").as_object();
  EXPECT_EQ(S(oq.at("oauth")), "true");
  EXPECT_EQ(S(oq.at("callback")), "https://idp/cb");

  const auto cb = HttpDo(port_, "GET", "/api/v1/orgs/12/callback?callback=x_ID_y_ID_z");
  EXPECT_EQ(S(Json(cb.body).as_object().at("query").as_object().at("callback")), "x12y_ID_z");

  const auto bad = HttpDo(port_, "POST", "/api/v1/auth/refresh", {{"Authorization", "Refresh nonsense"}});
  EXPECT_EQ(bad.status, 401);
  EXPECT_EQ(bad.body, "");
  const auto wrong_kind =
      HttpDo(port_, "POST", "/api/v1/auth/refresh", {{"Authorization", "Refresh " + core_->AccessToken("sess-1")}});
  EXPECT_EQ(wrong_kind.status, 401);
  const auto good =
      HttpDo(port_, "POST", "/api/v1/auth/refresh", {{"Authorization", "Refresh " + core_->RefreshToken("sess-1")}});
  ASSERT_EQ(good.status, 200) << good.body;
  EXPECT_EQ(S(Json(good.body).as_object().at("sessionId")), "sess-1");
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

TEST(ApiListener, PortInUseEndsTheProcessWithStatusZero) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(nats.Port())},
                {});
  ASSERT_TRUE(WaitFor([&] { return !gw.Running(); }, 20s));
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_NE(gw.Out().find("ERROR "), std::string::npos);
  EXPECT_NE(gw.Out().find("failed to create TCP listener, listen tcp 127.0.0.1:" + std::to_string(nats.Port())),
            std::string::npos)
      << gw.Out();
}

}  // namespace
}  // namespace apigw::testing
