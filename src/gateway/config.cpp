/*
 * Fills one GatewayConfig from the option getters and works out two values on the way: the proxy
 * list, which is parsed, and withTLS, which joins two switches.
 */
#include "gateway/config.hpp"

#include "args/apigw_options.hpp"
#include "helpers/format.hpp"

namespace apigw::gateway {

Result<GatewayConfig> ReadGatewayConfig() {
  GatewayConfig c;
  // The one step here that can fail, so it runs before the plain copies: a malformed prefix ends
  // the read with the parser's error wrapped.
  auto proxies = ParseTrustedProxyCIDRs(args::GetTrustedProxyCIDRs());
  if (!proxies) return Fail(Errorf("invalid trusted-proxy-cidrs: %w", proxies.error()));
  c.trustedProxies = std::move(*proxies);

  c.logLevel = args::GetLog();
  c.logTimestamp = args::GetLogTimestamp();

  c.natsServer = args::GetNatsServer();
  c.natsTimeout = args::GetNatsTimeout();
  c.natsReconnectTime = args::GetNatsReconnectTime();
  c.natsPingInterval = args::GetNatsPingInterval();
  c.natsPingOuts = args::GetNatsPingOuts();
  c.natsCA = args::GetNatsCA();
  c.natsClientCert = args::GetNatsClientCert();
  c.natsClientKey = args::GetNatsClientKey();
  c.natsToken = args::GetNatsToken();
  c.natsInsecureTLS = args::GetNatsInsecureTLS();

  c.httpHost = args::GetHTTPHost();
  c.httpPort = args::GetHTTPPort();
  // Either switch is enough: tls off with mgmt-tls on still gives true. mgmtTLS below keeps its
  // own value, so tls alone leaves that one false.
  c.withTLS = args::GetTLS() || args::GetMgmtTLS();
  c.externalHost = args::GetAPIGWExternalHost();
  c.externalPort = args::GetAPIGWExternalPort();
  c.maxBodySize = args::GetAPIGWMaxBodySize();
  c.compileTimeout = args::GetCompileTimeout();
  c.basicInvalidationSyncInterval = args::GetBasicInvalidationSyncInterval();

  c.mgmt = args::GetMgmt();
  c.mgmtHost = args::GetMgmtHost();
  c.mgmtPort = args::GetMgmtPort();
  c.mgmtTLS = args::GetMgmtTLS();
  c.pprof = args::GetPprof();
  c.pprofHostPort = args::GetPprofHostPort();
  return c;
}

}  // namespace apigw::gateway
