// The option lists of the other controller components. This program never
// parses them; they are here so that one registry serves every component, so
// their own records carry names and list order only (text options without
// defaults or descriptions). Records shared with the gateway are the
// gateway's records.
#include <initializer_list>
#include <string_view>

#include "args/apigw_options.hpp"
#include "args/registry.hpp"

namespace apigw::args {
namespace {

// Registers each name in turn and adds the record to the end of list, so the order of the names in
// the call is the order in the component's list. Some names recur, such as base-dir in all four
// lists; each occurrence goes through reg.Add again.
void Append(std::vector<Arg*>& list, Registry& reg, std::initializer_list<std::string_view> own) {
  // The default is passed as a std::string, not as a bare literal, so that its type agrees with
  // ValueType::string.
  for (std::string_view name : own) list.push_back(reg.Add(name, ValueType::string, std::string(), ""));
}

}  // namespace

// clang-format off
void BuildComponentOptions(Registry& reg, const GatewayArgs& gw) {
  {
    // CommonBlock returns a fresh vector of pointers, so appending to it leaves the gateway's own
    // list alone, while the records behind the pointers stay shared. gw must already be filled,
    // because the pointers are copied now.
    std::vector<Arg*> agent = gw.CommonBlock();
    // The agent's 41 names follow the 25 common records, which makes a list of 66.
    Append(agent, reg,
           {"tolmere-host",         "tolmere-port",       "tolmere-invalidation-host", "tolmere-invalidation-port",
            "tolmere-admin-host",   "status-rate",        "hb-rate",                   "load-from-disk",
            "tolmere-secret",       "tolmere-admin-port", "tolmere-name",              "private-token",
            "tags",                 "latitude",           "longitude",                 "ipv4",
            "ipv6",                 "stats-interval",     "agent-name",                "base-dir",
            "tolmere-invalidation-tls", "tolmere-invalidation-tls-verify", "util-nics", "util-samples",
            "max-backups",          "read-only",          "secure-create-fs-perms",    "secure-create-fs-group",
            "stats-filter",         "domain-stats",       "default-qrl",               "default-qrl-show",
            "root-qrl",             "root-qrl-show",      "base-url",                  "cname",
            "max-mbps-hard",        "custom-qrl-template", "nic-max-mbps",             "score-file",
            "maintenance-file"});
    // The vector is moved away here; the enclosing block ends right after, so the emptied list
    // cannot be reused by the next component.
    reg.SetList(ComponentAgent, std::move(agent));
  }
  {
    // Starts from the common block again, so an option added to CommonBlock reaches this list
    // without a change here.
    std::vector<Arg*> router = gw.CommonBlock();
    Append(router, reg,
           {"ns",          "soa-master-ns", "base-dir",       "secure-create-fs-perms", "hb-rate",
            "status-rate", "private-token", "ipv4",           "ipv6",                   "longitude",
            "latitude",    "tags",          "load-from-disk", "stats-interval",         "router-name",
            "endpoint-grace", "dns-tls",    "http-port",      "http-host",              "https-port",
            "https-host",  "dns-port",      "dns-host",       "request-log",            "http-proxy-headers",
            "trusted-proxy-cidrs", "mmdb-file", "mmdb-asn-file", "mmdb-file-watcher",   "history-reap-interval",
            "history-max-entries", "dns-routing", "http-routing", "https-routing",      "soa-ttl",
            "soa-contact", "soa-refresh",   "soa-retry",      "soa-expire",             "soa-minimum",
            "concurrency", "maint-host-port", "maint-file"});
    reg.SetList(ComponentRouter, std::move(router));
  }
  {
    std::vector<Arg*> kernos = gw.CommonBlock();
    // The names are added in two calls because a gateway record stands between them: the 25 common
    // records and these two come first, and compile-timeout is the 28th entry.
    Append(kernos, reg, {"base-dir", "secure-create-fs-perms"});
    // The gateway's own record is pushed, not its name through Append, which would ask for a text
    // option without a default. This way kernos lists the duration record that GetCompileTimeout
    // reads.
    kernos.push_back(gw.compileTimeout);
    Append(kernos, reg,
           {"keep-stats-1m",      "keep-stats-10m",        "keep-stats-1h",         "keep-stats-1d",
            "keep-stats-1mo",     "track-latest-interval", "tick-rate",             "deployment-update",
            "hb-timeout",         "deployment-throttle",   "db-user",               "db-pass",
            "db-server",          "db-port",               "db-ssl-cert",           "db-ssl-key",
            "db-ssl-root",        "db-name",               "db-debug",              "db-ssl",
            "db-max-open-conn",   "db-max-idle-conn",      "db-conn-max-life-time", "db-conn-max-idle-time",
            "mod-admin-user",     "reset-mfa",             "max-key-age",           "admin-access-ttl",
            "admin-refresh-ttl",  "quit",                  "keep-api-logs",         "remove-invalidations",
            "monitored-invalidations-interval", "deploy-retry-time", "deploy-retry-max", "mmdb-file-csv",
            "mmdb-file-csv-watcher", "acme-create-retries", "acme-renew-retries",   "http-timeout",
            "acme-timeout",       "remove-components-after", "autoremove-agents",   "autoremove-routers"});
    reg.SetList(ComponentKernos, std::move(kernos));
  }
  {
    // This list does not start from CommonBlock but picks gateway records by hand, and it leaves
    // out the pprof and management options. An option added to CommonBlock therefore appears here
    // only if it is also named in this block.
    std::vector<Arg*> ui = {gw.httpHost, gw.httpPort, gw.tls, gw.cert, gw.key, gw.trustedProxyCIDRs};
    Append(ui, reg,
           {"trusted-origins", "hsts", "csp", "x-frame-options", "read-timeout", "write-timeout", "request-log",
            "static-path", "index-file", "compress", "cache", "api-hosts", "api-tls-allow-insecure",
            "secure-cookies", "cookie-domain", "browser-security-exclusions", "sso-org-hosts", "enable-nats",
            "https-port", "base-dir", "certificates"});
    // Another 18 gateway records close the list, in an order of their own: the NATS server comes
    // before the token, unlike in CommonBlock. Together with the first six and the 21 names above,
    // the list has 45 entries.
    ui.insert(ui.end(), {gw.natsServer, gw.natsToken, gw.natsCA, gw.natsClientCert, gw.natsClientKey,
                         gw.natsInsecureTLS, gw.natsTimeout, gw.natsReconnectTime, gw.natsPingInterval,
                         gw.natsPingOuts, gw.compileTimeout, gw.user, gw.group, gw.log, gw.logTimestamp, gw.version,
                         gw.config, gw.generateConfig});
    reg.SetList(ComponentUIServer, std::move(ui));
  }
}
// clang-format on

}  // namespace apigw::args
