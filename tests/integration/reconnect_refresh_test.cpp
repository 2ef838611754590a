// NATS restarts and the core is back before the gateways: the snapshot it
// pushes meanwhile, ending a session, reaches no gateway. Each gateway
// fetches the snapshot and the routing data again once it is back, so it
// refuses the ended session within seconds rather than at its timed refresh
// a minute later.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;

struct Gateway {
  int port = FreeLoopbackPort();
  int mgmt = FreeLoopbackPort();
  std::unique_ptr<Background> proc;
};

int Status(int port, const std::string& token) {
  return HttpDo(port, "GET", "/api/v1/accounts", {{"Authorization", "Bearer " + token}}).status;
}

// The value of an unlabelled series in the gateway's scrape; -1 when absent.
double Scraped(int mgmt, const std::string& name) {
  const std::string text = "\n" + HttpDo(mgmt, "GET", "/metrics").body;
  const std::size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
}

TEST(ReconnectRefresh, SessionEndedWhileAwayIsRefusedSoonAfterTheReturn) {
  const int monitor = FreeLoopbackPort();
  NatsServer nats({"-m", std::to_string(monitor)});
  ASSERT_TRUE(nats.Started());
  FakeCore core(nats.Url());  // reconnects every 100 ms
  core.AddSession("kept");
  core.AddSession("ended");
  const std::string kept = core.AccessToken("kept"), ended = core.AccessToken("ended");
  core.On("v1.kernos.invalidationbasic.all",
          [](const messaging::Msg&) { return std::string(R"({"DomainToAgents":{},"Agents":[]})"); });

  std::vector<Gateway> gws(2);
  for (Gateway& g : gws) {
    // Three seconds between tries: back well after the core. The routing
    // data is fetched at start, and then only after a reconnect. One gateway
    // of each build: NATS served by a request loop, and by the library's threads.
    g.proc = std::make_unique<Background>(
        &g == &gws.front() ? GatewayBinary() : LibraryThreadsGatewayBinary(),
        std::vector<std::string>{"-nats-server=" + nats.Url(), "-http-host=127.0.0.1",
                                 "-http-port=" + std::to_string(g.port), "-enable-mgmt", "-mgmt-host=127.0.0.1",
                                 "-mgmt-port=" + std::to_string(g.mgmt), "-nats-reconnect-time=3s",
                                 "-basic-invalidation-sync-interval=10m", "-log=info"},
        std::map<std::string, std::string>{});
  }
  for (Gateway& g : gws) {
    ASSERT_TRUE(WaitFor([&] { return Status(g.port, ended) == 200 && Status(g.port, kept) == 200; }, 20s))
        << g.proc->Out() << g.proc->Err();
    EXPECT_EQ(Scraped(g.mgmt, "apigw_nats_reconnect_refreshes_total"), 0);
    EXPECT_TRUE(WaitFor([&] { return Scraped(g.mgmt, "apigw_routing_data_installs_total") == 1; }, 5s, 50ms));
  }

  nats.Kill();
  // Each has noticed and failed its first try: the next is a reconnect wait away.
  for (Gateway& g : gws) ASSERT_TRUE(WaitFor([&] { return Status(g.port, kept) == 503; }, 5s)) << g.proc->Out();
  ASSERT_TRUE(nats.Restart());
  ASSERT_TRUE(WaitFor([&] { return core.Connected(); }, 5s));
  core.RemoveSession("ended");

  // Nobody but the core heard the push, or the test would prove nothing.
  const std::string connz = HttpGetLoopback(monitor, "/connz");
  ASSERT_NE(connz.find("\"name\": \"fakecore-"), std::string::npos) << connz;
  ASSERT_EQ(connz.find("\"name\": \"apigw-"), std::string::npos) << "a gateway was back before the push";

  // The timed snapshot refresh is about 50 s away still.
  for (Gateway& g : gws) {
    EXPECT_TRUE(WaitFor([&] { return Status(g.port, ended) == 401; }, 10s, 20ms)) << g.proc->Out();
    EXPECT_EQ(Status(g.port, kept), 200);
    EXPECT_TRUE(WaitFor([&] { return Scraped(g.mgmt, "apigw_routing_data_installs_total") == 2; }, 5s, 50ms));
    EXPECT_EQ(Scraped(g.mgmt, "apigw_nats_reconnect_refreshes_total"), 1);
  }
}

}  // namespace
}  // namespace apigw::testing
