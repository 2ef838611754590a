// The HTTP layer's own costs: matching a path against a table the size of
// the gateway's (258 routes under /api/{apiVersion}), and one keep-alive
// request over loopback through the server with a trivial handler.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/url_path.hpp"

namespace {

using apigw::http::Request;
using apigw::http::Response;
using apigw::http::Router;

// Method and path of every route, in the gateway's registration order.
constexpr std::pair<const char*, const char*> kRoutes[] = {
    {"POST", "/auth/login"},
    {"POST", "/auth/oauth/token"},
    {"POST", "/auth/logout"},
    {"POST", "/auth/refresh"},
    {"GET", "/auth/whoami"},
    {"DELETE", "/auth/impersonate/org/stop"},
    {"POST", "/auth/impersonate/org/{id:[0-9]+}"},
    {"POST", "/auth/select-org"},
    {"POST", "/auth/mfa/setup"},
    {"POST", "/auth/mfa/verify"},
    {"POST", "/auth/mfa/disable"},
    {"POST", "/command"},
    {"GET", "/debug"},
    {"GET", "/internal-metrics"},
    {"GET", "/accounts"},
    {"POST", "/accounts"},
    {"GET", "/accounts/attributes"},
    {"PUT", "/accounts/attributes"},
    {"GET", "/accounts/{id}"},
    {"PUT", "/accounts/{id}"},
    {"DELETE", "/accounts/{id}"},
    {"PUT", "/accounts/{id}/lock"},
    {"PUT", "/accounts/{id}/unlock"},
    {"PUT", "/accounts/{id}/password"},
    {"GET", "/ownerships"},
    {"GET", "/perms"},
    {"POST", "/perms"},
    {"GET", "/perms/{id}"},
    {"PUT", "/perms/{id}"},
    {"DELETE", "/perms/{id}"},
    {"POST", "/perms/requirements"},
    {"GET", "/roles/templates"},
    {"GET", "/roles"},
    {"POST", "/roles"},
    {"GET", "/roles/{id}"},
    {"PUT", "/roles/{id}"},
    {"DELETE", "/roles/{id}"},
    {"GET", "/orgs"},
    {"POST", "/orgs"},
    {"GET", "/orgs/{id}"},
    {"PUT", "/orgs/{id}"},
    {"DELETE", "/orgs/{id}"},
    {"PUT", "/orgs/{id}/assign"},
    {"PUT", "/orgs/{id}/unassign"},
    {"PUT", "/orgs/{id}/lock"},
    {"PUT", "/orgs/{id}/unlock"},
    {"POST", "/orgs/{id}/enable-mfa"},
    {"POST", "/orgs/{id}/disable-mfa"},
    {"GET", "/orgs/{id}/callback"},
    {"GET", "/idps"},
    {"POST", "/idps"},
    {"GET", "/idps/{id}"},
    {"PUT", "/idps/{id}"},
    {"DELETE", "/idps/{id}"},
    {"GET", "/privatetokens"},
    {"POST", "/privatetokens"},
    {"GET", "/privatetokens/{id}"},
    {"PUT", "/privatetokens/{id}"},
    {"DELETE", "/privatetokens/{id}"},
    {"GET", "/sharedtokens"},
    {"POST", "/sharedtokens"},
    {"PUT", "/sharedtokens"},
    {"GET", "/sharedtokens/{id}"},
    {"PUT", "/sharedtokens/{id}"},
    {"DELETE", "/sharedtokens/{id}"},
    {"POST", "/sessions"},
    {"GET", "/sessions"},
    {"GET", "/sessions/{id}"},
    {"DELETE", "/sessions/{id}"},
    {"POST", "/sessions/state"},
    {"GET", "/apilogs"},
    {"GET", "/agents/stats"},
    {"GET", "/agents/stats/{aggr}"},
    {"GET", "/agents/{id}"},
    {"DELETE", "/agents/{id}"},
    {"GET", "/agents"},
    {"GET", "/agents/{id}/debug"},
    {"GET", "/agents/{id}/features"},
    {"GET", "/agents/{id}/stats/cpu"},
    {"GET", "/agents/{id}/stats/mem"},
    {"GET", "/agents/{id}/stats/net"},
    {"POST", "/agents/{id}/transfer"},
    {"GET", "/agents/{id}/stats"},
    {"GET", "/agents/{id}/stats/{aggr}"},
    {"PUT", "/agents/routing/resume"},
    {"PUT", "/agents/routing/stop"},
    {"PUT", "/agents/{id}/certificate"},
    {"PUT", "/agents/{id}"},
    {"GET", "/routers/stats"},
    {"GET", "/routers/stats/{aggr}"},
    {"GET", "/routers/ips"},
    {"GET", "/routers/{id}"},
    {"DELETE", "/routers/{id}"},
    {"GET", "/routers"},
    {"GET", "/routers/{id}/debug"},
    {"GET", "/routers/{id}/stats/cpu"},
    {"GET", "/routers/{id}/stats/mem"},
    {"GET", "/routers/{id}/stats/net"},
    {"PUT", "/routers/{id}/certificate"},
    {"PUT", "/routers/{id}"},
    {"POST", "/routers/{id}/transfer"},
    {"GET", "/routers/{id}/stats"},
    {"GET", "/routers/{id}/stats/{aggr}"},
    {"POST", "/routers/trace"},
    {"GET", "/tags/stats"},
    {"GET", "/tags/stats/{aggr}"},
    {"GET", "/tags"},
    {"POST", "/tags"},
    {"GET", "/tags/{id}"},
    {"DELETE", "/tags/{id}"},
    {"PUT", "/tags/{id}"},
    {"GET", "/tags/{id}/stats"},
    {"GET", "/tags/{id}/stats/{aggr}"},
    {"GET", "/routingrules"},
    {"POST", "/routingrules"},
    {"GET", "/routingrules/{id}"},
    {"DELETE", "/routingrules/{id}"},
    {"PUT", "/routingrules/{id}"},
    {"GET", "/plugingrpcs"},
    {"POST", "/plugingrpcs"},
    {"GET", "/plugingrpcs/{id}"},
    {"DELETE", "/plugingrpcs/{id}"},
    {"PUT", "/plugingrpcs/{id}"},
    {"GET", "/routingplugins"},
    {"POST", "/routingplugins"},
    {"GET", "/routingplugins/{id}"},
    {"DELETE", "/routingplugins/{id}"},
    {"PUT", "/routingplugins/{id}"},
    {"GET", "/externalroutes"},
    {"POST", "/externalroutes"},
    {"GET", "/externalroutes/{id}"},
    {"DELETE", "/externalroutes/{id}"},
    {"PUT", "/externalroutes/{id}"},
    {"GET", "/tagroutes"},
    {"POST", "/tagroutes"},
    {"GET", "/tagroutes/{id}"},
    {"DELETE", "/tagroutes/{id}"},
    {"PUT", "/tagroutes/{id}"},
    {"GET", "/asnroutes"},
    {"POST", "/asnroutes"},
    {"GET", "/asnroutes/{id}"},
    {"DELETE", "/asnroutes/{id}"},
    {"PUT", "/asnroutes/{id}"},
    {"GET", "/cidrroutes"},
    {"POST", "/cidrroutes"},
    {"GET", "/cidrroutes/{id}"},
    {"DELETE", "/cidrroutes/{id}"},
    {"PUT", "/cidrroutes/{id}"},
    {"GET", "/regexproutes"},
    {"POST", "/regexproutes"},
    {"GET", "/regexproutes/{id}"},
    {"DELETE", "/regexproutes/{id}"},
    {"PUT", "/regexproutes/{id}"},
    {"GET", "/rejectroutes"},
    {"POST", "/rejectroutes"},
    {"GET", "/rejectroutes/{id}"},
    {"DELETE", "/rejectroutes/{id}"},
    {"PUT", "/rejectroutes/{id}"},
    {"GET", "/geolocationroutes/location/lookup"},
    {"GET", "/geolocationroutes/location/suggestions"},
    {"GET", "/geolocationroutes"},
    {"POST", "/geolocationroutes"},
    {"GET", "/geolocationroutes/{id}"},
    {"DELETE", "/geolocationroutes/{id}"},
    {"PUT", "/geolocationroutes/{id}"},
    {"GET", "/domains/stats"},
    {"GET", "/domains/stats/{aggr}"},
    {"GET", "/domains"},
    {"POST", "/domains"},
    {"GET", "/domains/{id}"},
    {"DELETE", "/domains/{id}"},
    {"PUT", "/domains/{id}"},
    {"GET", "/domains/{id}/stats"},
    {"GET", "/domains/{id}/stats/{aggr}"},
    {"POST", "/invalidations/basic"},
    {"POST", "/invalidations"},
    {"GET", "/invalidations"},
    {"DELETE", "/invalidations"},
    {"GET", "/invalidations/{id}"},
    {"DELETE", "/invalidations/{id}"},
    {"PUT", "/invalidations/{id}/exec"},
    {"GET", "/invalidations/{id}/errors"},
    {"GET", "/invalidations/{id}/errors-grouped"},
    {"GET", "/files"},
    {"POST", "/files"},
    {"GET", "/files/{id}"},
    {"DELETE", "/files/{id}"},
    {"PUT", "/files/{id}"},
    {"POST", "/files/{id}/versions"},
    {"GET", "/files/{id}/versions"},
    {"GET", "/files/{id}/versions/{id2}"},
    {"DELETE", "/files/{id}/versions/{id2}"},
    {"GET", "/qrlgroups/stats"},
    {"GET", "/qrlgroups/stats/{aggr}"},
    {"GET", "/qrlgroups"},
    {"POST", "/qrlgroups"},
    {"GET", "/qrlgroups/{id}"},
    {"DELETE", "/qrlgroups/{id}"},
    {"PUT", "/qrlgroups/{id}"},
    {"PUT", "/qrlgroups/{id}/deploy"},
    {"GET", "/qrlgroups/{id}/deploystatus"},
    {"PUT", "/qrlgroups/{id}/undeploy"},
    {"PUT", "/qrlgroups/{id}/rollback"},
    {"PUT", "/qrlgroups/{id}/reload"},
    {"GET", "/qrlgroups/{id}/deploylogs"},
    {"GET", "/qrlgroups/{id}/deploylogs/{id2}"},
    {"DELETE", "/qrlgroups/{id}/deploylogs/{id2}"},
    {"POST", "/qrlgroups/compile"},
    {"PUT", "/qrlgroups/{id}/compile"},
    {"PUT", "/qrlgroups/{id}/validate"},
    {"GET", "/qrlgroups/{id}/stats"},
    {"GET", "/qrlgroups/{id}/stats/{aggr}"},
    {"POST", "/qrlgroups/{id}/validaterouting"},
    {"GET", "/qrlgroups/{id}/available-agents"},
    {"POST", "/qrlgroups/{id}/domains"},
    {"POST", "/qrlgroups/{id}/rolling-upgrade"},
    {"GET", "/qrlgroups/{id}/rolling-upgrade"},
    {"DELETE", "/qrlgroups/{id}/rolling-upgrade"},
    {"PUT", "/qrlgroups/{id}/rolling-upgrade"},
    {"POST", "/qrlgroups/{id}/rolling-upgrade/pause"},
    {"POST", "/qrlgroups/{id}/rolling-upgrade/resume"},
    {"POST", "/qrlgroups/{id}/rolling-upgrade/next"},
    {"GET", "/stats"},
    {"DELETE", "/stats"},
    {"GET", "/stats/mem"},
    {"GET", "/stats/net"},
    {"GET", "/stats/cpu"},
    {"GET", "/stats/descr"},
    {"GET", "/stats/{aggr}"},
    {"GET", "/configs"},
    {"PUT", "/configs"},
    {"DELETE", "/configs"},
    {"GET", "/configsets/defaults"},
    {"GET", "/configsets"},
    {"POST", "/configsets"},
    {"GET", "/configsets/{id}"},
    {"DELETE", "/configsets/{id}"},
    {"PUT", "/configsets/{id}"},
    {"GET", "/certificates/tls/ciphersuites"},
    {"GET", "/certificates/tls"},
    {"POST", "/certificates/tls"},
    {"GET", "/certificates/tls/{id}"},
    {"DELETE", "/certificates/tls/{id}"},
    {"PUT", "/certificates/tls/{id}"},
    {"POST", "/certificates/tls/{id}/acme/retry"},
    {"POST", "/certificates/tls/{id}/acme/revoke"},
    {"GET", "/acme"},
    {"POST", "/acme"},
    {"POST", "/acme/dns-record"},
    {"GET", "/acme/{id}"},
    {"PUT", "/acme/{id}"},
    {"DELETE", "/acme/{id}"},
    {"POST", "/acme/validate"},
    {"GET", "/gitrepos"},
    {"POST", "/gitrepos"},
    {"GET", "/gitrepos/{id}"},
    {"DELETE", "/gitrepos/{id}"},
    {"PUT", "/gitrepos/{id}"},
};

boost::asio::awaitable<void> Json(Request&, Response& res) {
  res.SetHeader("Content-Type", "application/json");
  res.SetBody(R"({"data":[{"id":1,"name":"alice"},{"id":2,"name":"bob"}],"count":2})");
  co_return;
}

Router GatewaySizedRouter() {
  Router r;
  for (const auto& [method, path] : kRoutes) {
    if (!r.Add(method, std::string("/api/{apiVersion}") + path, Json)) std::abort();
  }
  r.AddPrefix("/docs", Json);
  return r;
}

void BM_RouterFind(benchmark::State& state, const char* method, const char* path) {
  const Router router = GatewaySizedRouter();
  for (auto _ : state) {
    auto m = router.Find(method, path);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK_CAPTURE(BM_RouterFind, first_route, "POST", "/api/v1/auth/login");
BENCHMARK_CAPTURE(BM_RouterFind, accounts_list, "GET", "/api/v1/accounts");
BENCHMARK_CAPTURE(BM_RouterFind, last_route, "PUT", "/api/v1/gitrepos/12");
BENCHMARK_CAPTURE(BM_RouterFind, two_vars, "GET", "/api/v1/qrlgroups/12/deploy-logs/34");
BENCHMARK_CAPTURE(BM_RouterFind, method_not_allowed, "PATCH", "/api/v1/accounts");
BENCHMARK_CAPTURE(BM_RouterFind, not_found, "GET", "/api/v1/no/such/path");
BENCHMARK_CAPTURE(BM_RouterFind, docs_prefix, "GET", "/docs/index.html");

void BM_IsCleanPath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(apigw::http::IsCleanPath("/api/v1/qrlgroups/12/deploy-logs/34"));
}
BENCHMARK(BM_IsCleanPath);

// One client, one request at a time on a keep-alive connection: the server's
// per-request latency on loopback, kernel included.
void BM_LoopbackKeepAlive(benchmark::State& state) {
  const Router router = GatewaySizedRouter();
  boost::asio::io_context io;
  apigw::http::ServerOptions opts;
  opts.serverHeader = "TolmereControllerAPIGW/7.6.0";
  apigw::http::Server server(
      io, [&](Request& q, Response& s) { return router.Serve(q, s); }, opts);
  if (!server.Listen("127.0.0.1", 0)) std::abort();
  boost::asio::co_spawn(io, server.Serve(), boost::asio::detached);
  std::thread runner([&] { io.run(); });

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.LocalEndpoint().port());
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  const std::string request =
      "GET /api/v1/accounts HTTP/1.1\r\nHost: 127.0.0.1:8002\r\nAuthorization: Bearer "
      "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJJRCI6ImFiYyJ9.c2lnbmF0dXJl\r\nUser-Agent: wrk\r\n\r\n";
  char buf[4096];
  for (auto _ : state) {
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) std::abort();
    // the reply is small and comes in one piece; wait for the end of its body
    std::size_t got = 0;
    while (true) {
      const ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
      if (std::string_view(buf, got).ends_with("\"count\":2}")) break;
    }
  }
  ::close(fd);
  server.Stop();
  runner.join();
}
BENCHMARK(BM_LoopbackKeepAlive)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
