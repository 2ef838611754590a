// Every option the gateway uses, read once at start-up: the parts get these
// values through their constructors and never read an option getter while
// serving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/clientip.hpp"
#include "helpers/duration.hpp"
#include "helpers/error.hpp"

namespace apigw::gateway {

struct GatewayConfig {
  // Logging.
  std::string logLevel;
  bool logTimestamp = false;

  // NATS.
  std::string natsServer;
  Duration natsTimeout{0};
  Duration natsReconnectTime{0};
  Duration natsPingInterval{0};
  std::int64_t natsPingOuts = 0;
  std::string natsCA;
  std::string natsClientCert;
  std::string natsClientKey;
  std::string natsToken;
  bool natsInsecureTLS = false;

  // The API listener and the request path.
  std::string httpHost;
  std::int64_t httpPort = 0;
  // tls or mgmt-tls: the certificate is loaded, the API listener serves TLS
  // and callback addresses say https.
  bool withTLS = false;
  std::string externalHost;
  std::int64_t externalPort = 0;
  std::int64_t maxBodySize = 0;  // 0 or less: no limit
  TrustedProxies trustedProxies;
  Duration compileTimeout{0};
  Duration basicInvalidationSyncInterval{0};  // 0: no periodic sync
  // What the connections of all listeners may hold together of request
  // headers and of bodies being read (http::ServerOptions), and what each
  // may hold without asking. Fixed, not options: beyond them a client gets
  // 431 or 503 rather than the process its memory. A forwarded body is held
  // about three times over at its peak (the body, the request map with its
  // Base64 form, the NATS client's copy), hence the smaller body budget.
  std::size_t headerBudget = 64u << 20, headerFreeEach = 8u << 10;
  std::size_t bodyBudget = 64u << 20, bodyFreeEach = 16u << 10;

  // Management and profiling.
  bool mgmt = false;
  std::string mgmtHost;
  std::int64_t mgmtPort = 0;
  bool mgmtTLS = false;
  bool pprof = false;         // profiling routes on the management interface
  std::string pprofHostPort;  // the standalone profiling listener; empty: none
};

// Reads the parsed options. Errors: "invalid trusted-proxy-cidrs: %w".
Result<GatewayConfig> ReadGatewayConfig();

}  // namespace apigw::gateway
