/*
 * Declares the gateway's options and hands their values to the rest of the program.
 * BuildGatewayOptions comes first: it registers the records, keeps pointers to them in a
 * GatewayArgs, and attaches two validators and two set hooks that work on those same records.
 * CommonBlock and List put the pointers in order for the component lists, so a value stored in a
 * record shows in every list that holds it. The getters reach the process's own GatewayArgs
 * through G() and read each value under its record's lock.
 */
#include "args/apigw_options.hpp"

#include "args/registry.hpp"
#include "helpers/format.hpp"
#include "log/log.hpp"

namespace apigw::args {
namespace {

using namespace std::chrono_literals;
using T = ValueType;

// Gives a text default the std::string type, so that it lands in the text alternative of Value.
// The external-host hook relies on this: it reads the default with std::get<std::string>, which
// throws on another alternative.
std::string S(const char* s) { return s; }
std::int64_t I(std::int64_t i) { return i; }

// Checks the proposed level, or the one already in the record when proposed is null. The null case
// takes the record's shared lock through String(), so the caller must not hold that mutex.
Result<> ValidateLog(const Arg& arg, const Value* proposed) {
  std::string value;
  if (proposed == nullptr) value = arg.String();
  else if (const auto* s = std::get_if<std::string>(proposed)) value = *s;
  else value = WrittenForm(*proposed);
  if (log::ValidLevel(value)) return {};
  // The level names shown here are a literal apart from the test in log::ValidLevel, so a change
  // to the accepted levels has to be made in both places.
  return Fail(Sprintf("%q is not a valid logging level (%s).", value, "error,warning,info,debug,quiet"));
}

// The refresh loop needs a positive period.
Result<> ValidatePositiveDuration(const Arg& arg, const Value* proposed) {
  // Dur() takes the shared lock even when a proposed value replaces its result, so the record's
  // mutex must be free in both cases.
  Duration d = arg.Dur();
  if (proposed != nullptr) {
    const auto* p = std::get_if<Duration>(proposed);
    // A proposed value that is not a duration counts as zero and is refused below.
    d = p ? *p : Duration{0};
  }
  if (d > Duration{0}) return {};
  return Fail(Sprintf("%s must be greater than zero (%v)", arg.name, d));
}

const GatewayArgs& G() { return Options().Gateway(); }

}  // namespace

// Copies the pointers as they stand, so the struct must have been filled by BuildGatewayOptions.
// The agent, router and kernos lists also start with this block; a record added or moved here
// changes their order too.
std::vector<Arg*> GatewayArgs::CommonBlock() const {
  return {natsToken,
          natsCA,
          natsClientCert,
          natsClientKey,
          natsInsecureTLS,
          natsPingInterval,
          natsPingOuts,
          natsServer,
          natsTimeout,
          natsReconnectTime,
          user,
          group,
          config,
          generateConfig,
          version,
          log,
          logTimestamp,
          enablePprof,
          pprof,
          enableMgmt,
          mgmtPort,
          mgmtHost,
          mgmtTLS,
          cert,
          key};
}

// Nine gateway records follow the 25 common ones. A new option needs a member, an Add call and an
// entry here or in CommonBlock; without the entry its getter works but the list lacks it.
std::vector<Arg*> GatewayArgs::List() const {
  std::vector<Arg*> list = CommonBlock();
  list.insert(list.end(), {httpHost, httpPort, externalHost, externalPort, basicInvalidationSyncInterval, maxBodySize,
                           trustedProxyCIDRs, tls, compileTimeout});
  return list;
}

GatewayArgs BuildGatewayOptions(Registry& reg) {
  // Starts every pointer at null. A member without an Add call below would stay null and be
  // dereferenced by its getter.
  GatewayArgs g{};
  g.natsToken = reg.Add("nats-token", T::string, S(""), "NATS token for authentication.", kHideValue);
  g.natsCA = reg.Add("nats-ca", T::string, S(""), "Use own CA certificate for NATS TLS connection.");
  g.natsClientCert = reg.Add("nats-client-cert", T::string, S(""), "NATS client TLS certificate.");
  g.natsClientKey = reg.Add("nats-client-key", T::string, S(""), "NATS client TLS key.");
  g.natsInsecureTLS = reg.Add("nats-insecure-tls", T::boolean, false, "NATS insecure TLS (Not for production).");
  g.natsPingInterval = reg.Add("nats-ping-interval", T::duration, Duration(2s),
                               "Time between pings towards NATS servers to identify connection problems.");
  g.natsPingOuts =
      reg.Add("nats-ping-outs", T::integer, I(2), "Number of missed pings before reconnecting to NATS servers.");
  g.natsServer =
      reg.Add("nats-server", T::string, S("localhost:4222"), "host:port to the NATS server (user:pass@host:port).");
  g.natsTimeout = reg.Add("nats-timeout", T::duration, Duration(10s), "Timeout for sending messages over NATS.");
  g.natsReconnectTime =
      reg.Add("nats-reconnect-time", T::duration, Duration(5s), "Max time between each NATS connection retry.");
  g.user = reg.Add("user", T::string, S("tolmere-controller"), "User to run as.");
  g.group = reg.Add("group", T::string, S("tolmere-controller"), "Group to run as.");
  g.config = reg.Add("config", T::string, S(""), "Configuration file.", kSkip);
  g.generateConfig = reg.Add("generate-config", T::boolean, false, "Print configuration file with parameters.", kSkip);
  g.version = reg.Add("version", T::boolean, false, "Show version and exit.", kSkip);
  g.log = reg.Add("log", T::string, S("warning"), "Loglevel, Valid: debug, info, warning, error, quiet.", kOverridable);
  g.logTimestamp = reg.Add("log-timestamp", T::boolean, true, "Add timestamp to logs.", kOverridable);
  g.enablePprof = reg.Add("enable-pprof", T::boolean, false, "Enable pprof profiling endpoints in monitoring host.");
  g.pprof = reg.Add("pprof", T::string, S(""), "Host:Port for running pprof debug (e.g. localhost:6060).");
  g.enableMgmt = reg.Add("enable-mgmt", T::boolean, false, "Enable management interface.");
  g.mgmtPort = reg.Add("mgmt-port", T::integer, I(8092), "Management port to listen on.");
  g.mgmtHost = reg.Add("mgmt-host", T::string, S("localhost"), "Management host to listen on.");
  g.mgmtTLS = reg.Add("mgmt-tls", T::boolean, false, "Use TLS for management endpoint.");
  g.cert = reg.Add("cert", T::string, S("server.crt"), "TLS public key for server.");
  g.key = reg.Add("key", T::string, S("server.key"), "TLS private key for server.");

  g.httpHost = reg.Add("http-host", T::string, S("0.0.0.0"), "HTTP Server IP/host.");
  g.httpPort = reg.Add("http-port", T::integer, I(8002), "HTTP Server port.");
  g.externalHost = reg.Add("external-host", T::string, S("0.0.0.0"),
                           "External host for IDP callback requests back to this API. If not set, same as "
                           "http-host.");
  // The default 8080 doubles as the mark for "not set" that the hook below compares against; with
  // neither port given, the result is http-port's 8002.
  g.externalPort = reg.Add("external-port", T::integer, I(8080),
                           "External port for IDP callback requests back to this API. If not set, same as "
                           "http-port.");
  g.basicInvalidationSyncInterval = reg.Add("basic-invalidation-sync-interval", T::duration, Duration(10s),
                                            "How often API-GW should synchronize basic invalidation data from kernos.");
  // The default is 100 MiB: 100 * 1024 * 1024 bytes.
  g.maxBodySize = reg.Add("max-body-size", T::int64, I(104857600),
                          "Max HTTP request body size in bytes. Requests exceeding this limit are rejected with "
                          "413. Set to 0 to disable the limit (not recommended).");
  g.trustedProxyCIDRs = reg.Add(
      "trusted-proxy-cidrs", T::string, S(""),
      "Comma-separated list of trusted proxy CIDRs (e.g. 10.0.0.0/8,192.168.0.0/16). When a request arrives from an "
      "address in this list, the client IP is taken from X-Forwarded-For (skipping addresses that are themselves "
      "trusted proxies). Empty (default) makes X-Forwarded-For fully untrusted.");
  g.tls = reg.Add("tls", T::boolean, false, "Use TLS for server.");
  g.compileTimeout = reg.Add("compile-timeout", T::duration, Duration(1min),
                             "Timeout for compilation of QRL. Increase for large QRL files.");

  // The lambdas capture copies of the record pointers, because g is a local that is gone by the
  // time they run. The records have to stay at their addresses for as long as the hooks can be
  // called.
  Arg* log = g.log;
  log->validate = [log](const Value* proposed) { return ValidateLog(*log, proposed); };
  Arg* interval = g.basicInvalidationSyncInterval;
  interval->validate = [interval](const Value* proposed) { return ValidatePositiveDuration(*interval, proposed); };

  // The external address follows the listener unless set to something other
  // than its default; an explicit default value follows too.
  Arg* externalHost = g.externalHost;
  Arg* httpHost = g.httpHost;
  // String() releases its shared lock before setVal takes the exclusive one, so the hook can read
  // and write the same record without blocking itself. It must run after http-host is resolved; a
  // later change to http-host is not carried over by itself.
  externalHost->set = [externalHost, httpHost]() -> Result<> {
    if (externalHost->String() == std::get<std::string>(externalHost->defaultValue))
      externalHost->setVal(httpHost->String());
    return {};
  };
  Arg* externalPort = g.externalPort;
  Arg* httpPort = g.httpPort;
  externalPort->set = [externalPort, httpPort]() -> Result<> {
    // With http-port at 9000, an external port of 8080 becomes 9000 and one of 8443 stays. Only
    // val changes, so the record still reports its former source.
    if (externalPort->Int() == std::get<std::int64_t>(externalPort->defaultValue))
      externalPort->setVal(httpPort->Int());
    return {};
  };
  return g;
}

// The getters return a copy of the value at the time of the call, so a caller that keeps the
// result misses later changes. A record holding no value of the asked type yields empty text, zero
// or false, not its declared default.
std::string GetNatsToken() { return G().natsToken->String(); }
std::string GetNatsCA() { return G().natsCA->String(); }
std::string GetNatsClientCert() { return G().natsClientCert->String(); }
std::string GetNatsClientKey() { return G().natsClientKey->String(); }
bool GetNatsInsecureTLS() { return G().natsInsecureTLS->Bool(); }
Duration GetNatsPingInterval() { return G().natsPingInterval->Dur(); }
std::int64_t GetNatsPingOuts() { return G().natsPingOuts->Int(); }
std::string GetNatsServer() { return G().natsServer->String(); }
Duration GetNatsTimeout() { return G().natsTimeout->Dur(); }
Duration GetNatsReconnectTime() { return G().natsReconnectTime->Dur(); }
std::string GetUser() { return G().user->String(); }
std::string GetGroup() { return G().group->String(); }
bool GetGenConfigFile() { return G().generateConfig->Bool(); }
bool GetVersion() { return G().version->Bool(); }
std::string GetLog() { return G().log->String(); }
bool GetLogTimestamp() { return G().logTimestamp->Bool(); }
bool GetPprof() { return G().enablePprof->Bool(); }
std::string GetPprofHostPort() { return G().pprof->String(); }
bool GetMgmt() { return G().enableMgmt->Bool(); }
std::int64_t GetMgmtPort() { return G().mgmtPort->Int(); }
std::string GetMgmtHost() { return G().mgmtHost->String(); }
bool GetMgmtTLS() { return G().mgmtTLS->Bool(); }
std::string GetTLSCert() { return G().cert->String(); }
std::string GetTLSKey() { return G().key->String(); }
std::string GetHTTPHost() { return G().httpHost->String(); }
std::int64_t GetHTTPPort() { return G().httpPort->Int(); }
// Reflects http-host in place of the default only once the set hook has run.
std::string GetAPIGWExternalHost() { return G().externalHost->String(); }
std::int64_t GetAPIGWExternalPort() { return G().externalPort->Int(); }
Duration GetBasicInvalidationSyncInterval() { return G().basicInvalidationSyncInterval->Dur(); }
std::int64_t GetAPIGWMaxBodySize() { return G().maxBodySize->Int(); }
std::string GetTrustedProxyCIDRs() { return G().trustedProxyCIDRs->String(); }
bool GetTLS() { return G().tls->Bool(); }
Duration GetCompileTimeout() { return G().compileTimeout->Dur(); }

}  // namespace apigw::args
