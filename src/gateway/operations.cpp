// Operations support of the gateway: the refresh loop and the liveness ping
// on tickers, the management interface and the standalone profiling listener.
#include <boost/asio/post.hpp>

#include <cstdio>
#include <cstdlib>

#include "args/apigw_options.hpp"
#include "debuginfo/pprof.hpp"
#include "gateway/api.hpp"
#include "gateway/version.hpp"
#include "helpers/format.hpp"
#include "log/log.hpp"
#include "monitoring/management.hpp"
#include "monitoring/ping.hpp"

namespace apigw::gateway {

void API::SendPing() {
  monitoring::SendPing(*nc_, {.Component = "api-gw",
                              .ComponentID = componentID_,
                              .Hostname = hostname_,
                              .Valid = false,
                              .Version = std::string(kVersion)});
}

void API::Updater() {
  boost::asio::post(*tasks_, [this] {
    FetchKeysSessions();
    FetchBasicInvalidationData();
    SendPing();
    // Tickers, not free-running timers: a slow fetch delays the next one
    // instead of piling up behind it.
    keysTicker_ = std::make_unique<monitoring::Ticker>(tasks_->get_executor(), std::chrono::seconds(60),
                                                       [this] { FetchKeysSessions(); });
    keysTicker_->Start();
    basicInvalidationTicker_ = std::make_unique<monitoring::Ticker>(
        tasks_->get_executor(), args::GetBasicInvalidationSyncInterval(), [this] { FetchBasicInvalidationData(); });
    basicInvalidationTicker_->Start();
  });
}

void API::StartManagement(boost::asio::io_context& io) {
  if (!args::GetMgmt()) {
    log::Info("Not starting management interface.");
    return;
  }
  monitoring::Management m;
  m.Pprof = args::GetPprof();
  messaging::NatsHelper* nc = nc_.get();
  m.Checks.emplace("nats", [nc](const http::Request&) { return nc->IsConnected(); });
  const std::string address = Sprintf("%s:%d", args::GetMgmtHost(), args::GetMgmtPort());
  const bool tls = args::GetMgmtTLS();
  log::InfoSync("Starting mgmt interface on (TLS: %v): %s", tls, address);
  // Without its management interface the gateway is not manageable: end.
  auto failed = [](const Error& err) {
    log::ErrorSync("Failed to start management (no TLS) api-gw interface, %v", err);
    std::fflush(nullptr);
    std::_Exit(1);
  };
  auto listener = m.Serve(io, address, tls ? tlsConfig_.get() : nullptr, failed);
  if (!listener) failed(listener.error());
  mgmt_ = std::move(*listener);
}

void API::StartPprof(boost::asio::io_context& io) {
  const std::string address = args::GetPprofHostPort();
  if (address.empty()) return;
  log::Info("Starting pprof debug on %s", address);
  http::Router router;
  debuginfo::AddPprofRoutes(router);
  auto listener = std::make_unique<monitoring::Listener>(io, std::move(router), nullptr);
  // The gateway serves on without its profiler.
  auto failed = [](const Error& err) { log::Error("failed to start pprof listener: %v", err); };
  if (auto listening = listener->Listen(address); !listening) {
    failed(listening.error());
    return;
  }
  listener->Serve(failed);
  pprof_ = std::move(listener);
}

}  // namespace apigw::gateway
