// Body validation through the real binary: one route per record family
// answers 400 with the exact message, and nothing reaches the core.
#include <gtest/gtest.h>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;

TEST(Validation, RefusesBadBodiesWithTheRulesMessage) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  FakeCore core(nats.Url());
  core.AddSession("s");
  const int port = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port)}, {});
  ASSERT_TRUE(WaitFor([&] { return HttpDo(port, "GET", "/api/v1/accounts").status == 401; }, 20s)) << gw.Out();
  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + core.AccessToken("s")}};

  struct Case {
    std::string method, path, subject, body, message;
  };
  const Case cases[] = {
      {"POST", "/api/v1/accounts", "v1.kernos.account.create", R"({"id":-1})", "-1 does not validate as positive"},
      {"POST", "/api/v1/accounts", "v1.kernos.account.create", R"({"role":{"name":"a b"}})",
       "a b does not validate as name"},
      {"POST", "/api/v1/accounts", "v1.kernos.account.create", R"({"id":"7"})", "could not handle request"},
      {"POST", "/api/v1/accounts", "v1.kernos.account.create", "", "could not handle request"},
      {"POST", "/api/v1/tags", "v1.kernos.tag.create", R"({"name":"-x"})",
       "must start with an alphanumeric character and can only include alphanumerics and characters: -(dash) "
       "_(underscore)"},
      {"POST", "/api/v1/domains", "v1.kernos.domain.create", R"({"fqdn":"*.com"})",
       "*.com does not validate as fqdn-or-wildcard"},
      {"POST", "/api/v1/files", "v1.kernos.file.create", R"({"name":"a"})", "a does not validate as filename"},
      {"POST", "/api/v1/qrlgroups", "v1.kernos.qrlgroup.create", R"({"gitConfig":{"branch":"-b"}})",
       "Must be read as a ref: no leading dash and no .. range."},
      {"POST", "/api/v1/cidrroutes", "v1.kernos.cidrroute.create", R"({"cidrTags":[{"cidr":"10.0.0.0/33"}]})",
       "10.0.0.0/33 does not validate as cidr"},
      {"POST", "/api/v1/tagroutes", "v1.kernos.tagroute.create", R"({"subdecision":7})",
       "Unknown does not validate as subdecision"},
      {"POST", "/api/v1/rejectroutes", "v1.kernos.rejectroute.create", R"({"httpRespURL":"no url"})",
       "no url does not validate as url"},
      {"PUT", "/api/v1/qrlgroups/3/deploy", "v1.kernos.qrlgroup.deploy", R"({"gitSHA":"a..b"})",
       "Must be read as a ref: no leading dash and no .. range."},
  };
  for (const auto& c : cases) {
    const int before = core.Count(c.subject);
    const auto r = HttpDo(port, c.method, c.path, auth, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(r.body, "{\"errorMsg\":\"" + c.message + "\"}") << c.path << " " << c.body;
    EXPECT_EQ(core.Count(c.subject), before) << c.path << " " << c.body;
  }
  // The same routes forward what passes; a deploy may come without a body.
  EXPECT_EQ(HttpDo(port, "POST", "/api/v1/tags", auth, R"({"name":"edge_1-a"})").status, 201);
  EXPECT_EQ(HttpDo(port, "PUT", "/api/v1/qrlgroups/3/deploy", auth, "").status, 200);
  EXPECT_EQ(core.Count("v1.kernos.qrlgroup.deploy"), 1);
}

}  // namespace
}  // namespace apigw::testing
