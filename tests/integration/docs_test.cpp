// The API documentation from the running gateway: served without a token and
// while NATS is down, and rendered by a real browser (Debian's headless
// chromium, installed by scripts/deps.sh).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "support/nats_server.hpp"
#include "support/spawn.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs chromium headless on `url` and returns the page's DOM after the
// scripts had `budget_ms` of virtual time, or "" when it did not finish. The
// UI renders only what the window shows, so the window is tall.
std::string DumpDom(const std::string& url, int budget_ms) {
  const fs::path dir = fs::temp_directory_path() / ("apigw-chromium-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string out = (dir / "dom.html").string();
  const pid_t pid =
      Spawn("/usr/bin/chromium",
            {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + (dir / "profile").string(),
             "--window-size=1280,10000", "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom", url},
            std::nullopt, out, (dir / "err").string());
  int status = 0;
  bool ended = false;
  if (pid > 0) {
    ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s, 20ms);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  std::ostringstream dom;
  dom << std::ifstream(out).rdbuf();
  fs::remove_all(dir);
  return ended ? dom.str() : "";
}

TEST(Docs, ServedWhileNatsIsDownAndRenderedByABrowser) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is missing: run scripts/deps.sh";
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  const int port = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port),
                 "-nats-reconnect-time=100ms"},
                {});
  ASSERT_TRUE(WaitFor([&] { return HttpDo(port, "GET", "/docs/doc.json").status == 200; }, 20s))
      << gw.Out() << gw.Err();

  // Without NATS every API call is refused, the documentation is not.
  nats.Stop();
  ASSERT_TRUE(WaitFor([&] { return HttpDo(port, "GET", "/api/v1/accounts").status == 503; }, 10s));
  const HttpReply redirect = HttpDo(port, "GET", "/docs");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.Header("location"), "/docs/index.html");
  const HttpReply doc = HttpDo(port, "GET", "/docs/doc.json");
  ASSERT_EQ(doc.status, 200);
  EXPECT_EQ(doc.Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(doc.Header("server"), "TolmereControllerAPIGW/7.6.0");
  EXPECT_EQ(boost::json::parse(doc.body).at("info").at("title").as_string(), "Tolmere Controller API");
  EXPECT_EQ(HttpDo(port, "POST", "/docs/doc.json").status, 405);

  // The UI loads doc.json and renders one block per operation, with the
  // element id "operations-<tag>-<operation id>".
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/docs/index.html";
  const std::string dom = DumpDom(base, 5000);
  ASSERT_NE(dom.find("id=\"swagger-ui\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find("Tolmere Controller API"), std::string::npos);
  EXPECT_EQ(dom.find("Failed to load API definition"), std::string::npos);
  for (const char* op :
       {"operations-Auth-auth-login", "operations-Auth-auth-oauth2-token", "operations-Command-command-execute",
        "operations-Debug-debug-system", "operations-metric-metric-internal", "operations-Accounts-accounts-all"}) {
    EXPECT_NE(dom.find(std::string("id=\"") + op + "\""), std::string::npos) << op;
  }
  // An operation far down the page, through the UI's deep link, which opens it.
  const std::string deploy = DumpDom(base + "#/QRLGroups/qrlgroup-deploy", 5000);
  EXPECT_NE(deploy.find(R"(is-open" id="operations-QRLGroups-qrlgroup-deploy")"), std::string::npos);
}

}  // namespace
}  // namespace apigw::testing
