// The dev core behind the real gateway: logging in with basic authentication
// as the API document offers it, and listings filtered and paged as the
// document describes.
#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// Builds the value of an Authorization header, scheme included.
std::string Basic(const std::string& user, const std::string& password) {
  namespace b64 = boost::beast::detail::base64;
  const std::string pair = user + ":" + password;
  std::string out(b64::encoded_size(pair.size()), '\0');
  // encode returns the number of characters written, and the string is cut to that so no NUL bytes
  // can stay at its end. For "dev:se:cret", 11 bytes, both sizes are 16.
  out.resize(b64::encode(out.data(), pair.data(), pair.size()));
  return "Basic " + out;
}

// One NATS server, one dev core and one gateway serve all tests of the suite, so what a test
// creates in the core is still there for the next one.
class DevCore : public ::testing::Test {
 protected:
  // The order matters: the core needs the address of a running NATS, and the gateway is started
  // only once the core has reported that it serves.
  static void SetUpTestSuite() {
    nats_ = new NatsServer();
    ASSERT_TRUE(nats_->Started());
    // A password with a colon: only the first one separates it from the name.
    core_ = new Background(DEVCORE_BINARY, {"-nats-server=" + nats_->Url(), "-user=dev", "-password=se:cret"}, {});
    ASSERT_TRUE(core_->WaitForOutput("devcore: serving", 20s)) << core_->Out() << core_->Err();
    port_ = FreeLoopbackPort();
    gw_ = new Background(
        GatewayBinary(),
        {"-nats-server=" + nats_->Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port_), "-log=warning"},
        {});
    // A 401 to a call without a token is the sign of readiness: the gateway is listening and
    // already checks authentication.
    ASSERT_TRUE(WaitFor([] { return HttpDo(port_, "GET", "/api/v1/tags").status == 401; }, 20s))
        << gw_->Out() << gw_->Err();
  }
  static void TearDownTestSuite() {
    // Taken down in reverse order of the start. Deleting a null pointer does nothing, so this also
    // works when the setup stopped half way.
    delete gw_;
    delete core_;
    delete nats_;
  }

  static HttpReply Login(const Headers& headers, const std::string& body) {
    return HttpDo(port_, "POST", "/api/v1/auth/login", headers, body);
  }
  // A token the gateway already takes (the core pushes the new session after the login).
  static std::string Token() {
    // ASSERT macros cannot be used in a function that returns a value, so a failed login is
    // recorded and gives "", which the caller has to test for.
    const auto r = Login({}, R"({"username":"dev","password":"se:cret"})");
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return "";
    std::string token(bj::parse(r.body).at("accessToken").as_string());
    EXPECT_TRUE(WaitFor(
        [&] {
          return HttpDo(port_, "GET", "/api/v1/tags", {{"Authorization", "Bearer " + token}}).status == 200;
        },
        5s));
    return token;
  }

  // Static because the suite's setup and teardown are static and GoogleTest makes a new fixture
  // object for each test.
  static inline NatsServer* nats_ = nullptr;
  static inline Background* core_ = nullptr;
  static inline Background* gw_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(DevCore, LogsInWithBasicAuthenticationOrTheJSONBody) {
  struct Case {
    const char* what;
    Headers headers;
    std::string body;
    int status;
  };
  // substr(6) drops "Basic " so that the same credentials can follow a lowercase scheme. The
  // password "se" is the real one up to its colon, and must not be enough. Wrong credentials give
  // 401, no credentials at all 400.
  const Case cases[] = {
      {"basic, no body", {{"Authorization", Basic("dev", "se:cret")}}, "", 200},
      {"basic with the organisation in the body", {{"Authorization", Basic("dev", "se:cret")}}, R"({"org":""})", 200},
      {"basic, scheme in lower case", {{"Authorization", "basic " + Basic("dev", "se:cret").substr(6)}}, "", 200},
      {"basic, wrong password", {{"Authorization", Basic("dev", "se")}}, "", 401},
      {"basic wins over the body",
       {{"Authorization", Basic("dev", "nope")}},
       R"({"username":"dev","password":"se:cret"})",
       401},
      {"JSON body", {}, R"({"username":"dev","password":"se:cret"})", 200},
      {"JSON body, wrong password", {}, R"({"username":"dev","password":"x"})", 401},
      {"neither", {}, "", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Login(c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body << r.error;
    // Refused logins have no token to try. The second condition covers a login that should have
    // worked: its failure is already recorded, and parsing its body for a token would throw.
    if (c.status != 200 || r.status != 200) continue;
    // The token works on an authenticated route once the core's push with
    // the new session has reached the gateway.
    const std::string token(bj::parse(r.body).at("accessToken").as_string());
    // Declared outside the lambda so that the failure message can show the last reply the polling
    // got.
    HttpReply last;
    EXPECT_TRUE(WaitFor(
        [&] {
          last = HttpDo(port_, "GET", "/api/v1/tags", {{"Authorization", "Bearer " + token}});
          return last.status == 200;
        },
        10s))
        << last.status << " " << last.body << last.error << "\ngateway: " << gw_->Out() << gw_->Err()
        << "\ncore: " << core_->Out() << core_->Err();
  }
}

TEST_F(DevCore, FiltersAndPagesListings) {
  const std::string token = Token();
  ASSERT_FALSE(token.empty());
  const Headers auth{{"Authorization", "Bearer " + token}};
  // Resources of their own, so the order of the tests does not matter.
  for (const char* name : {"edge-a", "edge-b", "core-c", "edge-d"}) {
    const auto r = HttpDo(port_, "POST", "/api/v1/tags", auth, std::string(R"({"name":")") + name + R"("})");
    ASSERT_EQ(r.status, 201) << r.body;
  }
  struct Case {
    std::string query;
    std::vector<std::string> names;
    std::string count;
  };
  // Names compare as strings: "edge-a" is greater than its prefix "edge", so name[lt]=edge leaves
  // only core-c. take is a page size with an optional offset: name[gte]=edge&take=1,2 matches
  // edge-a, edge-b and edge-d, skips two and returns edge-d, with a count of 3. An offset past the
  // end gives an empty page, not an error.
  const Case cases[] = {
      {"", {"edge-a", "edge-b", "core-c", "edge-d"}, "4"},
      {"name=edge-b", {"edge-b"}, "1"},
      {"name[neq]=edge-b", {"edge-a", "core-c", "edge-d"}, "3"},
      {"name[gte]=edge-b", {"edge-b", "edge-d"}, "2"},
      {"name[lt]=edge", {"core-c"}, "1"},
      {"id[gt]=1&id[lte]=3", {"edge-b", "core-c"}, "2"},
      {"name[all]=x", {"edge-a", "edge-b", "core-c", "edge-d"}, "4"},
      {"name=nothing", {}, "0"},
      // The count is of what matched, before the page.
      {"take=2", {"edge-a", "edge-b"}, "4"},
      {"take=2,1", {"edge-b", "core-c"}, "4"},
      {"name[gte]=edge&take=1,2", {"edge-d"}, "3"},
      {"take=5,10", {}, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto r = HttpDo(port_, "GET", "/api/v1/tags" + (c.query.empty() ? "" : "?" + c.query), auth);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> names;
    const bj::value list = bj::parse(r.body);
    // as_array throws on anything but an array, so a listing without matches must be [] and not
    // null.
    for (const bj::value& item : list.as_array()) names.emplace_back(item.at("name").as_string());
    EXPECT_EQ(names, c.names);
    // A missing header reads as "none", which equals no expected count and shows plainly in the
    // failure.
    EXPECT_EQ(r.Header("x-query-count").value_or("none"), c.count);
  }
  // A malformed page or an unknown operator must be refused, not ignored, which would return the
  // unfiltered list.
  EXPECT_EQ(HttpDo(port_, "GET", "/api/v1/tags?take=x", auth).status, 400);
  EXPECT_EQ(HttpDo(port_, "GET", "/api/v1/tags?name[near]=edge", auth).status, 400);
}

}  // namespace
}  // namespace apigw::testing
