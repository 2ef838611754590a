// REST path builder: every path of the API, "/api/" + Version + the resource's
// segments. The route table registers these very outputs with Version
// "{apiVersion}", and the callback URL handed to identity providers is built
// here too, so a path is spelled in exactly one place.
//
// An optional argument that is empty is left out together with its slash:
// Accounts() is /api/v1/accounts, Accounts("7") is /api/v1/accounts/7.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace apigw::api {

// Stays an aggregate, because it has no constructor and no private data, only private functions;
// that is what lets Build() write Calls{.version = "{apiVersion}"}. Arguments go into the path as
// they are given, so one method serves both for concrete paths and for route patterns:
// Accounts("7") ends in accounts/7 and Accounts("{id}") in accounts/{id}. The methods are const
// and return a new string, so one object can be used again and again.
struct Calls {
  // Goes right after "/api/" and carries no slashes of its own, since Join puts them in: "v1"
  // gives /api/v1/accounts. It is read when a path is built, so changing it affects later calls
  // and not strings already returned.
  std::string version;

  std::string AuthLogin() const;
  std::string AuthOAuthToken() const;
  std::string AuthLogout() const;
  std::string AuthRefresh() const;
  std::string AuthWhoAmI() const;
  std::string AuthImpersonateOrgStop() const;
  // The default {} is an empty view, so a call without an id drops that segment. The route table
  // passes a pattern with a digit restriction here, "{id:[0-9]+}", which has to reach the router
  // unchanged.
  std::string AuthImpersonateOrg(std::string_view id = {}) const;
  std::string AuthSelectOrg() const;
  std::string AuthMFASetup() const;
  std::string AuthMFAVerify() const;
  std::string AuthMFADisable() const;

  std::string Command() const;
  std::string Debug() const;
  std::string InternalMetrics() const;

  std::string Accounts(std::string_view id = {}) const;
  std::string AccountsAttributes() const;
  std::string AccountsLock(std::string_view id = {}) const;
  std::string AccountsUnlock(std::string_view id = {}) const;
  std::string AccountsPassword(std::string_view id = {}) const;

  std::string Ownerships(std::string_view id = {}) const;

  std::string Perms(std::string_view id = {}) const;
  std::string PermsRequirements() const;

  std::string RolesTemplates() const;
  std::string Roles(std::string_view id = {}) const;

  std::string Orgs(std::string_view id = {}) const;
  std::string OrgsAssign(std::string_view id = {}) const;
  std::string OrgsUnassign(std::string_view id = {}) const;
  std::string OrgsLock(std::string_view id = {}) const;
  std::string OrgsUnlock(std::string_view id = {}) const;
  std::string OrgsEnableMFA(std::string_view id = {}) const;
  std::string OrgsDisableMFA(std::string_view id = {}) const;
  // The only method with its own version: a non-empty one replaces Version,
  // so the callback URL names the version the caller actually used.
  std::string OrgsCallback(std::string_view id = {}, std::string_view callerVersion = {}) const;

  std::string IDPs(std::string_view id = {}) const;
  std::string PrivateTokens(std::string_view id = {}) const;
  std::string SharedTokens(std::string_view id = {}) const;

  std::string Sessions(std::string_view id = {}) const;
  // Takes no id: the route table registers this path on its own beside Sessions(id), although the
  // API document shows it as /sessions/{id} with "state" for the id.
  std::string SessionsState() const;

  std::string APILogs() const;

  std::string Agents(std::string_view id = {}) const;
  // Two independent optional segments give four forms: neither, id alone, aggr alone and both. To
  // give aggr without an id, pass "" first, and the empty id drops out with its slash. The route
  // table registers the four forms as separate rows that share one subject.
  std::string AgentsStats(std::string_view id = {}, std::string_view aggr = {}) const;
  std::string AgentsDebug(std::string_view id = {}) const;
  std::string AgentsFeatures(std::string_view id = {}) const;
  std::string AgentsCPUStats(std::string_view id = {}) const;
  std::string AgentsMemStats(std::string_view id = {}) const;
  std::string AgentsNetStats(std::string_view id = {}) const;
  std::string AgentsTransfer(std::string_view id = {}) const;
  std::string AgentsRoutingResume() const;
  std::string AgentsRoutingStop() const;
  std::string AgentsCertificate(std::string_view id = {}) const;

  std::string Routers(std::string_view id = {}) const;
  std::string RoutersStats(std::string_view id = {}, std::string_view aggr = {}) const;
  std::string RoutersIPs() const;
  std::string RoutersDebug(std::string_view id = {}) const;
  std::string RoutersCPUStats(std::string_view id = {}) const;
  std::string RoutersMemStats(std::string_view id = {}) const;
  std::string RoutersNetStats(std::string_view id = {}) const;
  std::string RoutersCertificate(std::string_view id = {}) const;
  std::string RoutersTransfer(std::string_view id = {}) const;
  std::string RoutersTrace() const;

  std::string Tags(std::string_view id = {}) const;
  std::string TagsStats(std::string_view id = {}, std::string_view aggr = {}) const;

  std::string RoutingRules(std::string_view id = {}) const;
  std::string PluginGRPCs(std::string_view id = {}) const;
  std::string RoutingPlugins(std::string_view id = {}) const;
  std::string ExternalRoutes(std::string_view id = {}) const;
  std::string TagRoutes(std::string_view id = {}) const;
  std::string ASNRoutes(std::string_view id = {}) const;
  std::string CIDRRoutes(std::string_view id = {}) const;
  std::string RegExpRoutes(std::string_view id = {}) const;
  std::string RejectRoutes(std::string_view id = {}) const;
  std::string GeolocationRoutes(std::string_view id = {}) const;
  std::string GeolocationRoutesLookup() const;
  std::string GeolocationRoutesSuggestions() const;

  std::string Domains(std::string_view id = {}) const;
  std::string DomainsStats(std::string_view id = {}, std::string_view aggr = {}) const;

  std::string Invalidations(std::string_view id = {}) const;
  // Has no id form, since the route behind it names what to invalidate in its body.
  std::string InvalidationsBasic() const;
  std::string InvalidationsExec(std::string_view id = {}) const;
  // ".../errors", or ".../errors-grouped" when grouped is not empty.
  std::string InvalidationErrors(std::string_view id = {}, std::string_view grouped = {}) const;

  std::string Files(std::string_view id = {}) const;
  // Without id2 this is the path of a file's versions as a whole, with it the path of a single
  // one. Both arguments are plain views, so the compiler cannot notice when they are swapped.
  std::string FileVersions(std::string_view id = {}, std::string_view id2 = {}) const;

  std::string QRLGroups(std::string_view id = {}) const;
  std::string QRLGroupsStats(std::string_view id = {}, std::string_view aggr = {}) const;
  std::string QRLGroupsDeploy(std::string_view id = {}) const;
  std::string QRLGroupsDeployStatus(std::string_view id = {}) const;
  std::string QRLGroupsUndeploy(std::string_view id = {}) const;
  std::string QRLGroupsRollback(std::string_view id = {}) const;
  std::string QRLGroupsReload(std::string_view id = {}) const;
  std::string QRLGroupsDeployLogs(std::string_view id = {}, std::string_view id2 = {}) const;
  std::string QRLGroupsCompile(std::string_view id = {}) const;
  std::string QRLGroupsValidate(std::string_view id = {}) const;
  std::string QRLGroupsValidateRouting(std::string_view id = {}) const;
  std::string QRLGroupsAvailableAgents(std::string_view id = {}) const;
  std::string QRLGroupsDomains(std::string_view id = {}) const;
  std::string QRLGroupsRollingUpgrade(std::string_view id = {}) const;
  std::string QRLGroupsRollingUpgradePause(std::string_view id = {}) const;
  std::string QRLGroupsRollingUpgradeResume(std::string_view id = {}) const;
  std::string QRLGroupsRollingUpgradeNext(std::string_view id = {}) const;

  // The optional segment here is aggr, not an id as in most other methods, so whatever is passed
  // first lands in that place.
  std::string Stats(std::string_view aggr = {}) const;
  std::string StatsMem() const;
  std::string StatsNet() const;
  std::string StatsCPU() const;
  std::string StatsDescr() const;

  // Takes no id: configuration values are listed, overridden and reset through this one path, and
  // the request body lists the values concerned.
  std::string Configs() const;
  std::string ConfigSetsDefaults() const;
  std::string ConfigSets(std::string_view id = {}) const;

  std::string CertificatesCipherSuites() const;
  std::string Certificates(std::string_view id = {}) const;
  std::string CertificatesAcmeRetry(std::string_view id = {}) const;
  std::string CertificatesAcmeRevoke(std::string_view id = {}) const;

  std::string ACME(std::string_view id = {}) const;
  std::string ACMEDNSRecord() const;
  std::string ACMEValidate() const;

  std::string GitRepos(std::string_view id = {}) const;

 private:
  // "/api/" + version + every non-empty segment, each after a "/".
  static std::string Join(std::string_view version, std::initializer_list<std::string_view> segments);
  // Binds Join to this object's version. Join is static and takes the version as an argument, so a
  // method such as OrgsCallback can hand it another one. The order in the list is the order in the
  // path, and with version "v1" the list {"accounts", ""} gives /api/v1/accounts. The list and its
  // views need to live only for the duration of the call, because the returned string owns its
  // characters.
  std::string Path(std::initializer_list<std::string_view> segments) const { return Join(version, segments); }
};

}  // namespace apigw::api
