// Body validation through the real binary: one route per record family
// answers 400 with the exact message, and nothing reaches the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "ds/rules.hpp"
#include "ds/validator.hpp"
#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "integration/tls_files.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;

// nats-server configured to carry 16 MB: bodies of several megabytes then
// reach validation instead of being refused as too large for any message.
std::vector<std::string> LargePayloads(const TempDir& dir) {
  const std::string conf = dir.Path() + "/nats.conf";
  std::ofstream(conf) << "max_payload: 16777216\n";
  return {"-c", conf};
}

// A gateway in front of a fake core with one signed-in session.
class Validation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nats_.Started());
    core_.emplace(nats_.Url());
    core_->AddSession("s");
    gw_.emplace(GatewayBinary(),
                std::vector<std::string>{"-nats-server=" + nats_.Url(), "-http-host=127.0.0.1",
                                         "-http-port=" + std::to_string(port_)},
                std::map<std::string, std::string>{});
    ASSERT_TRUE(WaitFor([&] { return HttpDo(port_, "GET", "/api/v1/accounts").status == 401; }, 20s)) << gw_->Out();
    auth_ = {{"Authorization", "Bearer " + core_->AccessToken("s")}};
  }

  TempDir dir_;
  NatsServer nats_{LargePayloads(dir_)};
  std::optional<FakeCore> core_;
  const int port_ = FreeLoopbackPort();
  std::optional<Background> gw_;
  Headers auth_;
};

TEST_F(Validation, RefusesBadBodiesWithTheRulesMessage) {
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
    const int before = core_->Count(c.subject);
    const auto r = HttpDo(port_, c.method, c.path, auth_, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(r.body, "{\"errorMsg\":\"" + c.message + "\"}") << c.path << " " << c.body;
    EXPECT_EQ(core_->Count(c.subject), before) << c.path << " " << c.body;
  }
  // The same routes forward what passes; a deploy may come without a body.
  EXPECT_EQ(HttpDo(port_, "POST", "/api/v1/tags", auth_, R"({"name":"edge_1-a"})").status, 201);
  EXPECT_EQ(HttpDo(port_, "PUT", "/api/v1/qrlgroups/3/deploy", auth_, "").status, 200);
  EXPECT_EQ(core_->Count("v1.kernos.qrlgroup.deploy"), 1);
}

// The lines of a gateway's output that start the way `prefix` does.
std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

// A request whose path carries line feeds and a made-up ERROR entry, or raw
// bytes that are no UTF-8, writes one escaped line of its own and nothing
// that reads as another entry.
TEST_F(Validation, RequestTextCannotForgeLogLines) {
  const auto forged =
      HttpDo(port_, "GET", "/api/v1%0aERROR%20[2026-12-14%2000:00:00.000000]%20forged%20line%0a/accounts", auth_);
  EXPECT_EQ(forged.status, 400) << forged.body;
  const auto raw = HttpDo(port_, "GET", "/api/v1\xff\xc3(/accounts", auth_);
  EXPECT_EQ(raw.status, 400) << raw.body;
  ASSERT_TRUE(gw_->WaitForOutput("forged line", 10s)) << gw_->Out();
  ASSERT_TRUE(gw_->WaitForOutput("v1\\xff\\xc3(", 10s)) << gw_->Out();

  const std::string out = gw_->Out();
  EXPECT_TRUE(LinesStartingWith(out, "ERROR [2026-12-14").empty()) << out;
  const auto warnings = LinesStartingWith(out, "WARNING ");
  const auto forgedLine = std::find_if(warnings.begin(), warnings.end(),
                                       [](const std::string& l) { return l.find("forged line") != std::string::npos; });
  ASSERT_NE(forgedLine, warnings.end()) << out;
  EXPECT_NE(
      forgedLine->find("apiVersion:v1\\nERROR [2026-12-14 00:00:00.000000\\u005d forged line\\n does not validate as "
                       "version"),
      std::string::npos)
      << *forgedLine;
  EXPECT_EQ(out.find('\xff'), std::string::npos) << out;
  EXPECT_EQ(out.find('\xc3'), std::string::npos) << out;
}

// A value as large as the body limit allows is refused with its start and
// length only, in the reply and in the log line; a client's quote or bracket
// in a value cannot close the log line's map and add a field of its own.
TEST_F(Validation, RefusalsRepeatOnlyTheStartOfAValue) {
  const std::size_t before = gw_->Out().size();
  const std::string huge(5 << 20, 'x');
  const auto r = HttpDo(port_, "POST", "/api/v1/accounts", auth_, R"({"role":{"name":"a )" + huge + R"("}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_LT(r.body.size(), 64u << 10);
  EXPECT_NE(r.body.find("... (5242882 bytes) does not validate as name"), std::string::npos) << r.body.substr(0, 400);

  const auto forged = HttpDo(port_, "POST", "/api/v1/accounts", auth_, R"({"role":{"name":"a] b\" x=\"y"}})");
  EXPECT_EQ(forged.status, 400);
  ASSERT_TRUE(gw_->WaitForOutput("a\\u005d b\\u0022 x=\\u0022y does not validate as name", 10s)) << gw_->Out();
  EXPECT_LT(gw_->Out().size() - before, 64u << 10);
}

// A client repeating a refused request cannot make the log grow with it:
// each message is written at most ten times a second.
TEST_F(Validation, RepeatedRefusalsAreLoggedAtABoundedRate) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 400; ++i)
    EXPECT_EQ(HttpDo(port_, "GET", "/api/v1/orgs/x" + std::to_string(i) + "/callback").status, 400);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(HttpDo(port_, "GET", "/api/v1/orgs/last/callback").status, 400);
  ASSERT_TRUE(gw_->WaitForOutput("lines like the next one were left out (at most 10 a second)", 10s)) << gw_->Out();
  std::size_t lines = 0;
  for (const std::string& l : LinesStartingWith(gw_->Out(), "ERROR "))
    lines += l.find("failed to unmarshal cvars to request") != std::string::npos;
  EXPECT_GE(lines, 10u);
  EXPECT_LE(static_cast<double>(lines), 10 * (seconds + 3)) << seconds << " s";
}

// Validating a body compiles its patterns on the I/O thread of its
// connection. A body of patterns that compile slowly, or of megabytes of
// pattern text, is refused after a bounded amount of work, and requests on
// other connections keep being answered meanwhile.
TEST_F(Validation, PatternHeavyBodiesAreRefusedWithoutStallingOthers) {
  auto tags = [](int n, const std::string& pattern) {
    std::string body = R"({"regExpTags":[)";
    for (int i = 0; i < n; ++i) body += (i ? "," : "") + std::string(R"({"regExp":")") + pattern + R"("})";
    return body + "]}";
  };
  // Thousands of compiled instructions from a few bytes each; one pattern
  // of megabytes.
  const std::string bodies[] = {tags(5000, R"(\\pL{13})"), tags(1, std::string(8 << 20, 'a'))};
  for (const std::string& body : bodies) {
    std::atomic<bool> done{false};
    HttpReply hostile;
    std::chrono::milliseconds hostileTook{};
    std::thread sender([&] {
      const auto start = std::chrono::steady_clock::now();
      HttpConnection c(port_, Transport::kPlain, 60s);
      hostile = c.Do("POST", "/api/v1/regexproutes", auth_, body);
      hostileTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      done = true;
    });
    // Small requests on connections of their own, while the body is sent
    // and checked (and at least a few of them).
    int answered = 0, failed = 0;
    std::chrono::milliseconds slowest{};
    for (int i = 0; !done || i < 4; ++i) {
      const auto start = std::chrono::steady_clock::now();
      HttpConnection c(port_, Transport::kPlain, 60s);
      const auto r = c.Do("GET", "/api/v1/accounts", auth_);
      slowest = std::max(
          slowest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
      (r.status == 200 ? answered : failed)++;
      EXPECT_EQ(r.status, 200) << r.error;
    }
    sender.join();
    EXPECT_EQ(hostile.status, 400) << hostile.error;
    EXPECT_EQ(hostile.body, "{\"errorMsg\":\"" + std::string(ds::kPatternsOverBudget) + "\"}");
    EXPECT_EQ(failed, 0);
    std::cout << "pattern-heavy body of " << body.size() << " bytes answered in " << hostileTook.count() << " ms; "
              << answered << " small requests meanwhile, the slowest in " << slowest.count() << " ms\n";
  }
  EXPECT_EQ(core_->Count("v1.kernos.regexproute.create"), 0);
}

// Nesting beyond the parser's depth limit is a refused body, not a crash:
// the gateway answers and goes on serving.
TEST_F(Validation, DeeplyNestedBodiesAreRefused) {
  const std::string bodies[] = {std::string(100'000, '['), R"({"role":)" + std::string(100'000, '{'),
                                R"({"attributes":)" + std::string(2000, '[') + std::string(2000, ']') + "}"};
  for (const std::string& body : bodies) {
    const auto r = HttpDo(port_, "POST", "/api/v1/accounts", auth_, body);
    EXPECT_EQ(r.status, 400) << body.substr(0, 20) << ": " << r.error;
    EXPECT_EQ(r.body, R"({"errorMsg":"could not handle request"})");
  }
  EXPECT_TRUE(gw_->Running());
  EXPECT_EQ(HttpDo(port_, "GET", "/api/v1/accounts", auth_).status, 200);
  EXPECT_EQ(core_->Count("v1.kernos.account.create"), 0);
}

}  // namespace
}  // namespace apigw::testing
