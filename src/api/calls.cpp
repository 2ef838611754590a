/*
 * Builds the URL paths of the API's endpoints as strings and sends nothing itself. Each builder
 * lists the segments of its path, and Join glues them behind "/api/" and the version, leaving out
 * empty ones, so the same builder gives a collection's path without an id and one record's path
 * with it. The builders only read the object's version, and OrgsCallback alone lets the caller
 * replace it. Fixed words and ids can stand in the same position, so some fixed paths equal what a
 * neighbouring builder returns when given that word as its id.
 */
#include "api/calls.hpp"

namespace apigw::api {

// The version goes in unchecked, so it must not be empty: "/api//accounts" would result. Segments
// are copied as given, without escaping, so a '/' inside an id reads as a further segment and a
// '?' as the start of a query. The result owns its text, so the views need to live only until the
// call returns. "v1" with {"accounts", "42", "lock"} gives "/api/v1/accounts/42/lock".
std::string Calls::Join(std::string_view version, std::initializer_list<std::string_view> segments) {
  // The 5 is the length of "/api/", and each segment adds one for its slash. Empty segments are
  // counted too, so the sum is an upper bound: "v1" with {"accounts", ""} reserves 5 + 2 + 9 + 1 =
  // 17 for a result of 16 characters.
  std::size_t size = 5 + version.size();
  for (auto s : segments) size += 1 + s.size();
  std::string out;
  out.reserve(size);
  out += "/api/";
  out += version;
  for (auto s : segments) {
    // Skips the slash together with the text, so an absent id leaves neither a trailing nor a
    // doubled slash.
    if (s.empty()) continue;
    out += '/';
    out += s;
  }
  return out;
}

std::string Calls::AuthLogin() const { return Path({"auth", "login"}); }
std::string Calls::AuthOAuthToken() const { return Path({"auth", "oauth", "token"}); }
std::string Calls::AuthLogout() const { return Path({"auth", "logout"}); }
std::string Calls::AuthRefresh() const { return Path({"auth", "refresh"}); }
std::string Calls::AuthWhoAmI() const { return Path({"auth", "whoami"}); }
std::string Calls::AuthImpersonateOrgStop() const { return Path({"auth", "impersonate", "org", "stop"}); }
// The id "stop" would give the same path as AuthImpersonateOrgStop, so the two are told apart only
// while no id is that word.
std::string Calls::AuthImpersonateOrg(std::string_view id) const { return Path({"auth", "impersonate", "org", id}); }
std::string Calls::AuthSelectOrg() const { return Path({"auth", "select-org"}); }
std::string Calls::AuthMFASetup() const { return Path({"auth", "mfa", "setup"}); }
std::string Calls::AuthMFAVerify() const { return Path({"auth", "mfa", "verify"}); }
std::string Calls::AuthMFADisable() const { return Path({"auth", "mfa", "disable"}); }

std::string Calls::Command() const { return Path({"command"}); }
std::string Calls::Debug() const { return Path({"debug"}); }
std::string Calls::InternalMetrics() const { return Path({"internal-metrics"}); }

// The id comes last and may be empty: with version "v1", "" gives "/api/v1/accounts" and "42"
// gives "/api/v1/accounts/42". The other builders that end in an id work the same way.
std::string Calls::Accounts(std::string_view id) const { return Path({"accounts", id}); }
std::string Calls::AccountsAttributes() const { return Path({"accounts", "attributes"}); }
// An id followed by a fixed word must not be empty. Dropping it would pull the word into the id's
// place: "/api/v1/accounts/lock", which is also what Accounts("lock") returns.
std::string Calls::AccountsLock(std::string_view id) const { return Path({"accounts", id, "lock"}); }
std::string Calls::AccountsUnlock(std::string_view id) const { return Path({"accounts", id, "unlock"}); }
std::string Calls::AccountsPassword(std::string_view id) const { return Path({"accounts", id, "password"}); }

std::string Calls::Ownerships(std::string_view id) const { return Path({"ownerships", id}); }

std::string Calls::Perms(std::string_view id) const { return Path({"perms", id}); }
// Equal to Perms("requirements"), so whatever matches these paths has to prefer the fixed word
// over an id.
std::string Calls::PermsRequirements() const { return Path({"perms", "requirements"}); }

std::string Calls::RolesTemplates() const { return Path({"roles", "templates"}); }
std::string Calls::Roles(std::string_view id) const { return Path({"roles", id}); }

std::string Calls::Orgs(std::string_view id) const { return Path({"orgs", id}); }
std::string Calls::OrgsAssign(std::string_view id) const { return Path({"orgs", id, "assign"}); }
std::string Calls::OrgsUnassign(std::string_view id) const { return Path({"orgs", id, "unassign"}); }
std::string Calls::OrgsLock(std::string_view id) const { return Path({"orgs", id, "lock"}); }
std::string Calls::OrgsUnlock(std::string_view id) const { return Path({"orgs", id, "unlock"}); }
std::string Calls::OrgsEnableMFA(std::string_view id) const { return Path({"orgs", id, "enable-mfa"}); }
std::string Calls::OrgsDisableMFA(std::string_view id) const { return Path({"orgs", id, "disable-mfa"}); }
// A non-empty callerVersion replaces the object's own version for this one path. On an object with
// version "v1", id "7" and callerVersion "v2" give "/api/v2/orgs/7/callback"; with an empty
// callerVersion the path starts with "/api/v1" like the others.
std::string Calls::OrgsCallback(std::string_view id, std::string_view callerVersion) const {
  return Join(callerVersion.empty() ? std::string_view(version) : callerVersion, {"orgs", id, "callback"});
}

std::string Calls::IDPs(std::string_view id) const { return Path({"idps", id}); }
std::string Calls::PrivateTokens(std::string_view id) const { return Path({"privatetokens", id}); }
std::string Calls::SharedTokens(std::string_view id) const { return Path({"sharedtokens", id}); }

std::string Calls::Sessions(std::string_view id) const { return Path({"sessions", id}); }
std::string Calls::SessionsState() const { return Path({"sessions", "state"}); }

std::string Calls::APILogs() const { return Path({"apilogs"}); }

std::string Calls::Agents(std::string_view id) const { return Path({"agents", id}); }
// Only aggr, the last segment, can be left empty without shifting the others: ("7", "") gives
// "/api/v1/agents/7/stats". With "cpu", "mem" or "net" the path is the one AgentsCPUStats,
// AgentsMemStats or AgentsNetStats builds.
std::string Calls::AgentsStats(std::string_view id, std::string_view aggr) const {
  return Path({"agents", id, "stats", aggr});
}
std::string Calls::AgentsDebug(std::string_view id) const { return Path({"agents", id, "debug"}); }
std::string Calls::AgentsFeatures(std::string_view id) const { return Path({"agents", id, "features"}); }
std::string Calls::AgentsCPUStats(std::string_view id) const { return Path({"agents", id, "stats", "cpu"}); }
std::string Calls::AgentsMemStats(std::string_view id) const { return Path({"agents", id, "stats", "mem"}); }
std::string Calls::AgentsNetStats(std::string_view id) const { return Path({"agents", id, "stats", "net"}); }
std::string Calls::AgentsTransfer(std::string_view id) const { return Path({"agents", id, "transfer"}); }
// "routing" stands where the other builders put an agent's id. The last word, "resume" or "stop",
// keeps these two paths apart, since no builder puts either after an agent's id.
std::string Calls::AgentsRoutingResume() const { return Path({"agents", "routing", "resume"}); }
std::string Calls::AgentsRoutingStop() const { return Path({"agents", "routing", "stop"}); }
std::string Calls::AgentsCertificate(std::string_view id) const { return Path({"agents", id, "certificate"}); }

std::string Calls::Routers(std::string_view id) const { return Path({"routers", id}); }
std::string Calls::RoutersStats(std::string_view id, std::string_view aggr) const {
  return Path({"routers", id, "stats", aggr});
}
std::string Calls::RoutersIPs() const { return Path({"routers", "ips"}); }
std::string Calls::RoutersDebug(std::string_view id) const { return Path({"routers", id, "debug"}); }
std::string Calls::RoutersCPUStats(std::string_view id) const { return Path({"routers", id, "stats", "cpu"}); }
std::string Calls::RoutersMemStats(std::string_view id) const { return Path({"routers", id, "stats", "mem"}); }
std::string Calls::RoutersNetStats(std::string_view id) const { return Path({"routers", id, "stats", "net"}); }
std::string Calls::RoutersCertificate(std::string_view id) const { return Path({"routers", id, "certificate"}); }
std::string Calls::RoutersTransfer(std::string_view id) const { return Path({"routers", id, "transfer"}); }
std::string Calls::RoutersTrace() const { return Path({"routers", "trace"}); }

std::string Calls::Tags(std::string_view id) const { return Path({"tags", id}); }
std::string Calls::TagsStats(std::string_view id, std::string_view aggr) const {
  return Path({"tags", id, "stats", aggr});
}

std::string Calls::RoutingRules(std::string_view id) const { return Path({"routingrules", id}); }
std::string Calls::PluginGRPCs(std::string_view id) const { return Path({"plugingrpcs", id}); }
std::string Calls::RoutingPlugins(std::string_view id) const { return Path({"routingplugins", id}); }
std::string Calls::ExternalRoutes(std::string_view id) const { return Path({"externalroutes", id}); }
std::string Calls::TagRoutes(std::string_view id) const { return Path({"tagroutes", id}); }
std::string Calls::ASNRoutes(std::string_view id) const { return Path({"asnroutes", id}); }
std::string Calls::CIDRRoutes(std::string_view id) const { return Path({"cidrroutes", id}); }
std::string Calls::RegExpRoutes(std::string_view id) const { return Path({"regexproutes", id}); }
std::string Calls::RejectRoutes(std::string_view id) const { return Path({"rejectroutes", id}); }
std::string Calls::GeolocationRoutes(std::string_view id) const { return Path({"geolocationroutes", id}); }
// Two fixed words follow the collection, so this cannot equal GeolocationRoutes(id) for an id
// without a slash.
std::string Calls::GeolocationRoutesLookup() const { return Path({"geolocationroutes", "location", "lookup"}); }
std::string Calls::GeolocationRoutesSuggestions() const {
  return Path({"geolocationroutes", "location", "suggestions"});
}

std::string Calls::Domains(std::string_view id) const { return Path({"domains", id}); }
std::string Calls::DomainsStats(std::string_view id, std::string_view aggr) const {
  return Path({"domains", id, "stats", aggr});
}

std::string Calls::Invalidations(std::string_view id) const { return Path({"invalidations", id}); }
std::string Calls::InvalidationsBasic() const { return Path({"invalidations", "basic"}); }
std::string Calls::InvalidationsExec(std::string_view id) const { return Path({"invalidations", id, "exec"}); }
// grouped works as a switch and its text never enters the path: any non-empty value, even "false"
// or "0", selects "errors-grouped", and only an empty one selects "errors".
std::string Calls::InvalidationErrors(std::string_view id, std::string_view grouped) const {
  return Path({"invalidations", id, grouped.empty() ? "errors" : "errors-grouped"});
}

std::string Calls::Files(std::string_view id) const { return Path({"files", id}); }
// An empty id2 ends the path at "versions", as in "/api/v1/files/7/versions". An empty id closes
// the gap instead, so ("", "3") gives "/api/v1/files/versions/3", where "versions" sits in the
// id's place.
std::string Calls::FileVersions(std::string_view id, std::string_view id2) const {
  return Path({"files", id, "versions", id2});
}

std::string Calls::QRLGroups(std::string_view id) const { return Path({"qrlgroups", id}); }
std::string Calls::QRLGroupsStats(std::string_view id, std::string_view aggr) const {
  return Path({"qrlgroups", id, "stats", aggr});
}
std::string Calls::QRLGroupsDeploy(std::string_view id) const { return Path({"qrlgroups", id, "deploy"}); }
std::string Calls::QRLGroupsDeployStatus(std::string_view id) const { return Path({"qrlgroups", id, "deploystatus"}); }
std::string Calls::QRLGroupsUndeploy(std::string_view id) const { return Path({"qrlgroups", id, "undeploy"}); }
std::string Calls::QRLGroupsRollback(std::string_view id) const { return Path({"qrlgroups", id, "rollback"}); }
std::string Calls::QRLGroupsReload(std::string_view id) const { return Path({"qrlgroups", id, "reload"}); }
// id2 may be empty, which ends the path at "deploylogs"; id may not, because the later segments
// would move up.
std::string Calls::QRLGroupsDeployLogs(std::string_view id, std::string_view id2) const {
  return Path({"qrlgroups", id, "deploylogs", id2});
}
std::string Calls::QRLGroupsCompile(std::string_view id) const { return Path({"qrlgroups", id, "compile"}); }
std::string Calls::QRLGroupsValidate(std::string_view id) const { return Path({"qrlgroups", id, "validate"}); }
std::string Calls::QRLGroupsValidateRouting(std::string_view id) const {
  return Path({"qrlgroups", id, "validaterouting"});
}
std::string Calls::QRLGroupsAvailableAgents(std::string_view id) const {
  return Path({"qrlgroups", id, "available-agents"});
}
std::string Calls::QRLGroupsDomains(std::string_view id) const { return Path({"qrlgroups", id, "domains"}); }
std::string Calls::QRLGroupsRollingUpgrade(std::string_view id) const {
  return Path({"qrlgroups", id, "rolling-upgrade"});
}
// Pause, resume and next each extend the path of QRLGroupsRollingUpgrade by one word, so a change
// to the shared part has to be made in all four builders.
std::string Calls::QRLGroupsRollingUpgradePause(std::string_view id) const {
  return Path({"qrlgroups", id, "rolling-upgrade", "pause"});
}
std::string Calls::QRLGroupsRollingUpgradeResume(std::string_view id) const {
  return Path({"qrlgroups", id, "rolling-upgrade", "resume"});
}
std::string Calls::QRLGroupsRollingUpgradeNext(std::string_view id) const {
  return Path({"qrlgroups", id, "rolling-upgrade", "next"});
}

// An empty aggr gives "/api/v1/stats". The fixed builders below equal this one called with their
// last word, so Stats("mem") and StatsMem() return the same string.
std::string Calls::Stats(std::string_view aggr) const { return Path({"stats", aggr}); }
std::string Calls::StatsMem() const { return Path({"stats", "mem"}); }
std::string Calls::StatsNet() const { return Path({"stats", "net"}); }
std::string Calls::StatsCPU() const { return Path({"stats", "cpu"}); }
std::string Calls::StatsDescr() const { return Path({"stats", "descr"}); }

std::string Calls::Configs() const { return Path({"configs"}); }
std::string Calls::ConfigSetsDefaults() const { return Path({"configsets", "defaults"}); }
std::string Calls::ConfigSets(std::string_view id) const { return Path({"configsets", id}); }

// Shares its position with the id of Certificates: Certificates("ciphersuites") returns the same
// path.
std::string Calls::CertificatesCipherSuites() const { return Path({"certificates", "tls", "ciphersuites"}); }
// "tls" is part of the collection's own path here, so an empty id gives "/api/v1/certificates/tls"
// and not "/api/v1/certificates".
std::string Calls::Certificates(std::string_view id) const { return Path({"certificates", "tls", id}); }
std::string Calls::CertificatesAcmeRetry(std::string_view id) const {
  return Path({"certificates", "tls", id, "acme", "retry"});
}
std::string Calls::CertificatesAcmeRevoke(std::string_view id) const {
  return Path({"certificates", "tls", id, "acme", "revoke"});
}

std::string Calls::ACME(std::string_view id) const { return Path({"acme", id}); }
// Like "validate" below, "dns-record" takes the place of the id in ACME, so neither word can serve
// as an id there without the paths coinciding.
std::string Calls::ACMEDNSRecord() const { return Path({"acme", "dns-record"}); }
std::string Calls::ACMEValidate() const { return Path({"acme", "validate"}); }

std::string Calls::GitRepos(std::string_view id) const { return Path({"gitrepos", id}); }

}  // namespace apigw::api
