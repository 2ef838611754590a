#include "gateway/api.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "args/apigw_options.hpp"
#include "helpers/format.hpp"
#include "helpers/nuid.hpp"
#include "log/log.hpp"
#include "messaging/nats_wrapper.hpp"

namespace apigw::gateway {
namespace {

std::string ReadHostname(const std::string& componentID) {
  char buf[256];
  if (gethostname(buf, sizeof buf) == 0) {
    buf[sizeof buf - 1] = '\0';
    return buf;
  }
  const Error err = Errorf("hostname: %s", std::string_view(strerror(errno)));
  log::Warning("could not read hostname: %v", err);
  return Sprintf("%s-%s", "api-gw", componentID);
}

}  // namespace

Result<> API::Setup() {
  componentID_ = NextNuid();
  hostname_ = ReadHostname(componentID_);

  log::InitNewLogger(STDOUT_FILENO, log::kError);
  log::SetLogLevel(log::GetLogLevelID(args::GetLog()));
  log::SetLogTimestamp(args::GetLogTimestamp());
  log::SetHistoryBuffer(100, 300, log::kWarning);

  auto opts = messaging::ClientOpts(args::GetNatsTimeout(), args::GetNatsReconnectTime(),
                                    args::GetNatsPingInterval(), args::GetNatsCA(), args::GetNatsClientCert(),
                                    args::GetNatsClientKey(), args::GetNatsToken(), "apigw",
                                    args::GetNatsInsecureTLS(), static_cast<int>(args::GetNatsPingOuts()));
  if (opts.Err) return Fail(*opts.Err);
  natsOpts_ = std::move(opts.Options);
  log::Info("Starting Tolmere Controller Component: apigw (nats-name: %s)", opts.Name);

  auto bgen = messaging::NewKernos();
  if (!bgen) return Fail(Errorf("failed to get kernos NATS subject, %w", bgen.error()));
  bgen_ = *bgen;
  auto agen = messaging::NewAPIGW();
  if (!agen) return Fail(Errorf("failed to get subject generator for APIGW, %w", agen.error()));
  agen_ = *agen;

  // NATS being away only delays start-up: retry every second, warn now and then.
  while (true) {
    auto connected = ConnectNats();
    if (connected) break;
    if (std::time(nullptr) % 5 == 0) log::Warning("unable to connect to NATS: %v (retrying)", connected.error());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return {};
}

Result<> API::ConnectNats() {
  auto nc = messaging::ConnectNats(args::GetNatsServer(), natsOpts_);
  if (!nc) return Fail(nc.error());
  nc_ = std::move(*nc);
  return {};
}

void API::Run() {
  if (!args::GetMgmt()) log::Info("Not starting management interface.");
  log::Debug("starting API-GW on %s %d", args::GetHTTPHost(), args::GetHTTPPort());
  // Nothing is served yet; the process stays connected until it is ended.
  while (true) pause();
}

}  // namespace apigw::gateway
