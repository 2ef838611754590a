#include <openssl/err.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>

#include <iostream>
#include <sstream>
#include <vector>

#include "args/args.hpp"
#include "gateway/api.hpp"
#include "gateway/config.hpp"
#include "gateway/version.hpp"
#include "helpers/format.hpp"
#include "http/tls_policy.hpp"
#include "log/log.hpp"
#include "priv/handover.hpp"
#include "priv/priv.hpp"
#include "priv/stop_signals.hpp"

namespace apigw::gateway {
namespace {

std::string OpenSSLError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// A server TLS configuration holding this one certificate, with the
// listeners' protocol and cipher settings (shared by the API and management
// listeners). Under a root supervisor the files come as descriptors 3 and 4.
Result<std::shared_ptr<boost::asio::ssl::context>> LoadTLS() {
  auto cert = priv::ReadFile(args::GetTLSCert(), 3);
  if (!cert) return Fail(Errorf("failed to load TLS cert: %w", cert.error()));
  auto key = priv::ReadFile(args::GetTLSKey(), 4);
  if (!key) return Fail(Errorf("failed to load TLS key: %w", key.error()));
  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->use_certificate_chain(boost::asio::buffer(*cert), ec);
  if (!ec) ctx->use_private_key(boost::asio::buffer(*key), boost::asio::ssl::context::pem, ec);
  if (ec) return Fail(Errorf("failed to create TLS keyPair: %w", Error(ec.message())));
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1)
    return Fail(Errorf("failed to create TLS keyPair: %w", Error(OpenSSLError())));
  if (auto applied = http::ApplyServerTlsPolicy(*ctx); !applied) return Fail(applied.error());
  return ctx;
}

// Logging to standard output, at the configured level, keeping a history of
// recent warnings for the debug report.
void StartLogging(const GatewayConfig& config) {
  log::InitNewLogger(STDOUT_FILENO, log::kError);
  log::SetLogLevel(log::GetLogLevelID(config.logLevel));
  log::SetLogTimestamp(config.logTimestamp);
  log::SetHistoryBuffer(100, 300, log::kWarning);
}

// The listening addresses a copy opens, as the supervisor compares them.
std::string ListenText(const args::GatewayArgs& g) {
  std::string out = Sprintf("api %s:%d", g.httpHost->String(), g.httpPort->Int());
  if (g.enableMgmt->Bool()) AppendSprintf(out, ", management %s:%d", g.mgmtHost->String(), g.mgmtPort->Int());
  if (!g.pprof->String().empty()) AppendSprintf(out, ", profiling %s", g.pprof->String());
  return out;
}

// What a copy runs as and is handed, from the options as they stand.
Result<priv::CopyPlan> CopyPlanOf(const args::GatewayArgs& g) {
  auto ids = priv::GetUserGroup(g.user->String(), g.group->String());
  if (!ids) return Fail(Errorf("failed to get uid:guid, %w", ids.error()));
  const bool withTLS = g.tls->Bool() || g.mgmtTLS->Bool();
  return priv::CopyPlan{.uid = ids->first,
                        .gid = ids->second,
                        .extraFile = {},
                        .cert = withTLS ? g.cert->String() : std::string(),
                        .key = withTLS ? g.key->String() : std::string(),
                        .listeners = ListenText(g)};
}

// For a reload: the command line, environment and configuration file read
// again into a registry of their own, as the new copy will read them.
Result<priv::CopyPlan> ReadCopyPlanAgain(const std::vector<std::string>& argv) {
  args::Registry fresh;
  std::ostringstream out, err;
  auto parsed = fresh.ParseFlags("api-gw", {.args = argv, .getenv = {}, .readFile = {}, .out = &out, .err = &err});
  if (!parsed) return Fail(parsed.error());
  if (parsed->exit) {
    std::string why = err.str();
    if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
    return Fail(why.empty() ? std::string("the command line asks for no server") : why);
  }
  return CopyPlanOf(fresh.Gateway());
}

}  // namespace

Result<MainOutcome> APIMain(int argc, const char* const* argv) {
  auto parsed = args::ParseFlags("api-gw", argc, argv);
  if (!parsed) return Fail(parsed.error());
  if (parsed->exit) return MainOutcome{nullptr, parsed->status};
  if (args::GetGenConfigFile()) return MainOutcome{};
  if (args::GetVersion()) {
    std::cout << "Version:  " << kVersion << "\nRevision: " << Revision() << "\n" << std::flush;
    return MainOutcome{};
  }

  const bool withTLS = args::GetTLS() || args::GetMgmtTLS();
  if (getuid() == 0) {
    // Root never serves: an unprivileged copy does, and this process waits
    // for it, starting another on SIGHUP. Its own lines (reloads) at the
    // configured level, written at once: it starts no thread, or a copy's
    // parent-death signal would come once per thread that ends.
    priv::BlockSupervisorSignals();
    log::SetLogLevel(log::GetLogLevelID(args::GetLog()));
    log::SetLogTimestamp(args::GetLogTimestamp());
    auto plan = CopyPlanOf(args::Options().Gateway());
    if (!plan) return Fail(plan.error());
    std::vector<std::string> own(argv, argv + argc);
    auto ended = priv::dropPriv(*plan, [own] { return ReadCopyPlanAgain(own); });
    if (!ended) {
      if (!withTLS) log::ErrorSync("failed to drop privileges %v", ended.error());
      return Fail(Errorf("failed to drop privileges, %w", ended.error()));
    }
    return MainOutcome{nullptr, *ended};
  }

  // The sockets a supervisor holds for this copy, if any.
  priv::SupervisorGreeting();
  // From here on a stop request is taken by a thread of its own: before
  // serving it ends the process at once, while serving it drains (API::Run).
  priv::WatchStopSignals();

  std::shared_ptr<boost::asio::ssl::context> tls;
  if (withTLS) {
    auto loaded = LoadTLS();
    if (!loaded) return Fail(loaded.error());
    tls = std::move(*loaded);
  }
  auto config = ReadGatewayConfig();
  if (!config) return Fail(config.error());
  StartLogging(*config);
  auto api = std::make_unique<API>(std::move(*config), std::move(tls));
  if (auto set = api->Setup(); !set) return Fail(set.error());
  return MainOutcome{std::move(api), 0};
}

}  // namespace apigw::gateway
