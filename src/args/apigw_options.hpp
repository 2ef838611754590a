// The gateway's options ("api-gw"): the records in list order and their typed
// getters. Getters read the process's registry and are cheap enough for the
// request path: a shared lock and a read, no parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "args/arg.hpp"
#include "helpers/duration.hpp"

namespace apigw::args {

class Registry;

struct GatewayArgs {
  // The common option block, shared with agent, router and kernos.
  Arg* natsToken;
  Arg* natsCA;
  Arg* natsClientCert;
  Arg* natsClientKey;
  Arg* natsInsecureTLS;
  Arg* natsPingInterval;
  Arg* natsPingOuts;
  Arg* natsServer;
  Arg* natsTimeout;
  Arg* natsReconnectTime;
  Arg* user;
  Arg* group;
  Arg* config;
  Arg* generateConfig;
  Arg* version;
  Arg* log;
  Arg* logTimestamp;
  Arg* enablePprof;
  Arg* pprof;
  Arg* enableMgmt;
  Arg* mgmtPort;
  Arg* mgmtHost;
  Arg* mgmtTLS;
  Arg* cert;
  Arg* key;
  // The gateway's own.
  Arg* httpHost;
  Arg* httpPort;
  Arg* externalHost;
  Arg* externalPort;
  Arg* basicInvalidationSyncInterval;
  Arg* maxBodySize;
  Arg* trustedProxyCIDRs;
  Arg* tls;
  Arg* compileTimeout;

  std::vector<Arg*> CommonBlock() const;  // the first 25, in order
  std::vector<Arg*> List() const;         // all 34, in order
};

// Creates the gateway's records in reg, with their validators and set hooks.
GatewayArgs BuildGatewayOptions(Registry& reg);
// Creates the lists of agent, router, kernos and ui-server.
void BuildComponentOptions(Registry& reg, const GatewayArgs& gw);

std::string GetNatsToken();
std::string GetNatsCA();
std::string GetNatsClientCert();
std::string GetNatsClientKey();
bool GetNatsInsecureTLS();
Duration GetNatsPingInterval();
std::int64_t GetNatsPingOuts();
std::string GetNatsServer();
Duration GetNatsTimeout();
Duration GetNatsReconnectTime();
std::string GetUser();
std::string GetGroup();
bool GetGenConfigFile();
bool GetVersion();
std::string GetLog();
bool GetLogTimestamp();
bool GetPprof();
std::string GetPprofHostPort();
bool GetMgmt();
std::int64_t GetMgmtPort();
std::string GetMgmtHost();
bool GetMgmtTLS();
std::string GetTLSCert();
std::string GetTLSKey();
std::string GetHTTPHost();
std::int64_t GetHTTPPort();
std::string GetAPIGWExternalHost();
std::int64_t GetAPIGWExternalPort();
Duration GetBasicInvalidationSyncInterval();
std::int64_t GetAPIGWMaxBodySize();
std::string GetTrustedProxyCIDRs();
bool GetTLS();
Duration GetCompileTimeout();

}  // namespace apigw::args
