#include "docs/gen/operations.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "helpers/format.hpp"

namespace apigw::docs {
namespace {

constexpr std::string_view kPrefix = "/api/{apiVersion}";

constexpr std::array<GroupDoc, 36> kGroups{{
    {"AuthHandler", "Auth", "auth", "", "session", "sessions"},
    {"CommandHandler", "Command", "command", "", "command", "commands"},
    {"DebugHandler", "Debug", "debug", "", "debug report", "debug reports"},
    {"AccountHandler", "Accounts", "accounts", "Account", "account", "accounts"},
    {"OwnershipHandler", "Ownerships", "ownerships", "", "ownership", "ownerships"},
    {"PermHandler", "Perms", "perms", "Perm", "permission", "permissions"},
    {"RoleHandler", "Roles", "roles", "Role", "role", "roles"},
    {"OrgHandler", "Orgs", "orgs", "Org", "organisation", "organisations"},
    {"IDPHandler", "IDPs", "idps", "IDP", "identity provider", "identity providers"},
    {"PrivateTokenHandler", "PrivateTokens", "privatetokens", "PrivateToken", "private token", "private tokens"},
    {"SharedTokenHandler", "SharedTokens", "sharedtokens", "SharedToken", "shared token", "shared tokens"},
    {"SessionHandler", "Sessions", "sessions", "", "session", "sessions"},
    {"APILogHandler", "APILog", "apilog", "", "API log entry", "API log entries"},
    {"AgentHandler", "Agents", "agents", "Agent", "agent", "agents"},
    {"RouterHandler", "Routers", "routers", "Router", "router", "routers"},
    {"TagHandler", "Tags", "tags", "Tag", "tag", "tags"},
    {"RoutingRuleHandler", "RoutingRules", "routingrules", "RoutingRules", "routing rule set", "routing rule sets"},
    {"PluginGRPCHandler", "plugingrpcs", "plugingrpcs", "PluginGRPC", "gRPC plugin", "gRPC plugins"},
    {"RoutingPluginHandler", "routingplugins", "routingplugins", "RoutingPlugin", "routing plugin", "routing plugins"},
    {"ExternalRouteHandler", "ExternalRoutes", "externalroutes", "ExternalRoute", "external route", "external routes"},
    {"TagRouteHandler", "TagRoutes", "tagroutes", "TagRoute", "tag route", "tag routes"},
    {"ASNRouteHandler", "ASNRoutes", "asnroutes", "ASNRoute", "ASN route", "ASN routes"},
    {"CIDRRouteHandler", "CIDRRoutes", "cidrroutes", "CIDRRoute", "CIDR route", "CIDR routes"},
    {"RegExpRouteHandler", "RegExpRoutes", "regexproutes", "RegExpRoute", "regular expression route",
     "regular expression routes"},
    {"RejectRouteHandler", "RejectRoutes", "rejectroutes", "RejectRoute", "reject route", "reject routes"},
    {"GeolocationRouteHandler", "GeolocationRoutes", "geolocationroutes", "GeolocationRoute", "geolocation route",
     "geolocation routes"},
    {"DomainHandler", "Domains", "domains", "Domain", "domain", "domains"},
    {"InvalidationHandler", "Invalidation", "invalidations", "Invalidation", "invalidation", "invalidations"},
    {"FileHandler", "Files", "files", "File", "QRL file", "QRL files"},
    {"QRLGroupHandler", "QRLGroups", "qrlgroup", "QRLGroup", "QRL group", "QRL groups"},
    {"StatsHandler", "Statistics", "stats", "", "statistic", "statistics"},
    {"ConfigHandler", "Configs", "configs", "Config", "configuration value", "configuration values"},
    {"ConfigSetHandler", "ConfigSets", "configsets", "ConfigSet", "configuration set", "configuration sets"},
    {"CertificateHandler", "Certificates", "certificates", "CertificateTLS", "certificate", "certificates"},
    {"ACMEHandler", "ACME", "acme", "ACMEAccount", "ACME account", "ACME accounts"},
    {"GitRepoHandler", "GitRepos", "gitrepos", "GitRepo", "git repository", "git repositories"},
}};

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool Is(const api::Route& r, std::string_view handler, std::string_view function) {
  return r.Handler == handler && r.Function == function;
}

}  // namespace

const GroupDoc* FindGroup(std::string_view handler) {
  const auto* it =
      std::find_if(kGroups.begin(), kGroups.end(), [&](const GroupDoc& g) { return g.handler == handler; });
  return it == kGroups.end() ? nullptr : &*it;
}

std::optional<std::string> DocumentedPath(const api::Route& route) {
  std::string_view p = route.Path;
  if (!p.starts_with(kPrefix)) return std::nullopt;
  p.remove_prefix(kPrefix.size());
  std::string path(p);
  if (path.find("{aggr}") != std::string::npos) return std::nullopt;
  // The version id is optional in the route table, not in the document.
  if (route.Method == api::HttpMethod::GET && path == "/files/{id}/versions") return std::nullopt;

  // A path template cannot carry a pattern; the parameter's type says "integer".
  ReplaceAll(path, "{id:[0-9]+}", "{id}");
  if (route.Handler == "FileHandler") ReplaceAll(path, "{id2}", "{version}");
  if (route.Handler == "QRLGroupHandler") ReplaceAll(path, "{id2}", "{deployLogID}");
  if (Is(route, "AuthHandler", "LoginOAuth")) path += '/';
  if (Is(route, "SessionHandler", "StateRequest")) path = "/sessions/{id}";
  return path;
}

std::string Hyphenated(std::string_view camel) {
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    const auto c = static_cast<unsigned char>(camel[i]);
    const bool upper = std::isupper(c) != 0;
    if (upper && i > 0) {
      const bool prevLower = std::islower(static_cast<unsigned char>(camel[i - 1])) != 0;
      const bool nextLower = i + 1 < camel.size() && std::islower(static_cast<unsigned char>(camel[i + 1])) != 0;
      const bool prevUpper = std::isupper(static_cast<unsigned char>(camel[i - 1])) != 0;
      if (prevLower || (prevUpper && nextLower)) out += '-';
    }
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

std::string OperationId(const api::Route& route, const GroupDoc& group) {
  if (Is(route, "AuthHandler", "LoginOAuth")) return "auth-oauth2-token";
  if (Is(route, "DebugHandler", "Execute")) return "debug-system";
  if (Is(route, "DebugHandler", "Metrics")) return "metric-internal";
  return Sprintf("%s-%s", group.idPrefix, Hyphenated(route.Function));
}

std::string_view Tag(const api::Route& route, const GroupDoc& group) {
  return Is(route, "DebugHandler", "Metrics") ? std::string_view("metric") : group.tag;
}

std::string Summary(const api::Route& route, const GroupDoc& group) {
  // Operations whose function name alone reads poorly.
  static constexpr std::pair<std::string_view, std::string_view> kOwn[] = {
      {"AuthHandler.Login", "Log in"},
      {"AuthHandler.LoginOAuth", "Log in with an OAuth 2.0 password grant"},
      {"AuthHandler.Logout", "Log out"},
      {"AuthHandler.Refresh", "Get new tokens with the refresh token"},
      {"AuthHandler.WhoAmI", "Read the caller's own account and session"},
      {"AuthHandler.ImpersonateOrgStop", "Stop acting for another organisation"},
      {"AuthHandler.ImpersonateOrgStart", "Act for another organisation"},
      {"AuthHandler.SelectOrg", "Switch the session to another organisation"},
      {"AuthHandler.SetupMFA", "Start setting up multi-factor authentication"},
      {"AuthHandler.VerifyAndEnableMFA", "Verify a code and enable multi-factor authentication"},
      {"AuthHandler.DisableMFA", "Disable multi-factor authentication"},
      {"CommandHandler.Execute", "Execute a command"},
      {"DebugHandler.Execute", "Read the controller's debug report"},
      {"DebugHandler.Metrics", "Read the controller's internal metrics"},
      {"AccountHandler.RetrieveAttributes", "Read the caller's account attributes"},
      {"AccountHandler.StoreAttributes", "Store the caller's account attributes"},
      {"AccountHandler.Password", "Change an account's password"},
      {"PermHandler.Requirements", "Read the permissions that operations require"},
      {"RoleHandler.Templates", "List the role templates"},
      {"OrgHandler.AssignAccount", "Add an account to an organisation"},
      {"OrgHandler.UnassignAccount", "Remove an account from an organisation"},
      {"OrgHandler.EnableMFA", "Require multi-factor authentication in an organisation"},
      {"OrgHandler.DisableMFA", "Stop requiring multi-factor authentication in an organisation"},
      {"OrgHandler.Callback", "Complete a login through the organisation's identity provider"},
      {"SharedTokenHandler.Use", "Use a shared token"},
      {"SessionHandler.CreateCustom", "Create a custom session"},
      {"SessionHandler.StateRequest", "Request a session state"},
      {"AgentHandler.AddAgentTag", "Add a tag to an agent"},
      {"AgentHandler.AgentTransfer", "Transfer an agent to another organisation"},
      {"AgentHandler.AgentResumeRouting", "Resume routing to agents"},
      {"AgentHandler.AgentStopRouting", "Stop routing to agents"},
      {"AgentHandler.AssignAgentCertificate", "Assign a certificate to an agent"},
      {"RouterHandler.RouterAddresses", "List the routers' addresses"},
      {"RouterHandler.AddRouterTag", "Add a tag to a router"},
      {"RouterHandler.RouterTransfer", "Transfer a router to another organisation"},
      {"RouterHandler.AssignRouterCertificate", "Assign a certificate to a router"},
      {"RouterHandler.Trace", "Trace a routing decision"},
      {"GeolocationRouteHandler.Lookup", "Look up a location"},
      {"GeolocationRouteHandler.Suggestions", "Suggest locations"},
      {"InvalidationHandler.Basic", "Invalidate content on every agent of a domain"},
      {"InvalidationHandler.DeleteAll", "Delete all invalidations"},
      {"InvalidationHandler.Exec", "Run an invalidation again"},
      {"InvalidationHandler.ReadErrors", "Read an invalidation's errors"},
      {"InvalidationHandler.ReadErrorsGrouped", "Read an invalidation's errors, grouped"},
      {"FileHandler.NewVersion", "Add a version to a QRL file"},
      {"FileHandler.AllVersions", "Read a QRL file version"},
      {"FileHandler.DeleteVersion", "Delete a QRL file version"},
      {"QRLGroupHandler.Deploy", "Deploy a QRL group"},
      {"QRLGroupHandler.DeployStatus", "Read a QRL group's deployment status"},
      {"QRLGroupHandler.Undeploy", "Undeploy a QRL group"},
      {"QRLGroupHandler.Rollback", "Roll a QRL group back to its previous deployment"},
      {"QRLGroupHandler.Reload", "Reload a QRL group on its agents"},
      {"QRLGroupHandler.AllDeployLogs", "List a QRL group's deploy logs"},
      {"QRLGroupHandler.ReadDeployLogs", "Read a deploy log entry"},
      {"QRLGroupHandler.DeleteDeployLogs", "Delete a deploy log entry"},
      {"QRLGroupHandler.CompileFiles", "Compile QRL files"},
      {"QRLGroupHandler.Compile", "Compile a QRL group"},
      {"QRLGroupHandler.Validate", "Validate a QRL group"},
      {"QRLGroupHandler.ValidateRouting", "Validate a QRL group's routing"},
      {"QRLGroupHandler.AvailableAgents", "List the agents a QRL group can be deployed to"},
      {"QRLGroupHandler.AddDomain", "Add a domain to a QRL group"},
      {"QRLGroupHandler.CreateRollingUpgrade", "Plan a rolling upgrade"},
      {"QRLGroupHandler.ReadRollingUpgrade", "Read the rolling upgrade"},
      {"QRLGroupHandler.DeleteRollingUpgrade", "Cancel the rolling upgrade"},
      {"QRLGroupHandler.ApplyRollingUpgrade", "Apply the rolling upgrade"},
      {"QRLGroupHandler.PauseRollingUpgrade", "Pause the rolling upgrade"},
      {"QRLGroupHandler.ResumeRollingUpgrade", "Resume the rolling upgrade"},
      {"QRLGroupHandler.NextRollingUpgrade", "Move the rolling upgrade to its next agent"},
      {"StatsHandler.Stats", "Read the controller's statistics"},
      {"StatsHandler.Delete", "Reset the controller's statistics"},
      {"StatsHandler.MemStats", "Read memory statistics"},
      {"StatsHandler.NetStats", "Read network statistics"},
      {"StatsHandler.CPUStats", "Read CPU statistics"},
      {"StatsHandler.StatsDescr", "Describe the statistics"},
      {"ConfigHandler.Update", "Override configuration values"},
      {"ConfigHandler.Delete", "Remove configuration overrides"},
      {"ConfigSetHandler.Defaults", "Read the default configuration"},
      {"CertificateHandler.CipherSuites", "List the TLS cipher suites"},
      {"CertificateHandler.AcmeRetry", "Retry an ACME certificate order"},
      {"CertificateHandler.AcmeRevoke", "Revoke an ACME certificate"},
      {"ACMEHandler.DNSRecordLookup", "Look up the DNS record of an ACME challenge"},
      {"ACMEHandler.Validate", "Validate an ACME directory URL"},
  };
  const std::string key = Sprintf("%s.%s", route.Handler, route.Function);
  for (const auto& [k, v] : kOwn)
    if (k == key) return std::string(v);

  const std::string_view f = route.Function;
  const std::string_view article =
      std::string_view("aeiouAEIOU").find(group.noun[0]) != std::string_view::npos ? "an" : "a";
  if (f == "All") return Sprintf("List %s", group.nouns);
  if (f == "Create") return Sprintf("Create %s %s", article, group.noun);
  if (f == "Read") return Sprintf("Read %s %s", article, group.noun);
  if (f == "Update") return Sprintf("Update %s %s", article, group.noun);
  if (f == "Delete") return Sprintf("Delete %s %s", article, group.noun);
  if (f == "Lock" || f == "Unlock") return Sprintf("%s %s %s", f, article, group.noun);
  if (f == "Debug") return Sprintf("Read %s %s's debug information", article, group.noun);
  if (f == "Features") return Sprintf("Read %s %s's features", article, group.noun);
  // Statistics: over all of the group, or of one ("AgentStats", "QRLGroupStats").
  if (f.ends_with("Stats")) {
    const std::string_view kind = f.substr(0, f.size() - 5);
    for (auto [m, what] : {std::pair{"CPU", "CPU"}, {"Mem", "memory"}, {"Net", "network"}})
      if (kind.ends_with(m)) return Sprintf("Read %s %s's %s statistics", article, group.noun, what);
    return kind.empty() ? Sprintf("Read the %s' statistics", group.nouns)
                        : Sprintf("Read %s %s's statistics", article, group.noun);
  }
  std::string words = Hyphenated(f);
  std::replace(words.begin(), words.end(), '-', ' ');
  words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words;
}

std::string Description(const api::Route& route, const GroupDoc& group) {
  std::string d = Summary(route, group) + ".";
  switch (route.Auth) {
    case api::AuthMode::off: d += " Needs no access token."; break;
    case api::AuthMode::on: d += " Needs an access token (\"Authorization: bearer <token>\")."; break;
    case api::AuthMode::purge:
      d += " Needs an access token whose session holds the gateway permission for basic invalidation, and the "
           "domain must belong to the caller's organisation.";
      break;
  }
  switch (route.Endpoint) {
    case api::EndpointKind::refresh: d += " Send the refresh token as \"Authorization: refresh <token>\"."; break;
    case api::EndpointKind::login:
    case api::EndpointKind::loginOAuth:
      d += " Without a \"callback\" query parameter, the identity provider returns to this gateway's own "
           "organisation callback.";
      break;
    default: break;
  }
  switch (route.Body) {
    case api::BodyKind::record:
      d += Sprintf(" The body is a %s record, checked before it is forwarded.", route.Record);
      break;
    case api::BodyKind::listOf:
      d += Sprintf(" The body is a list of %s records, checked before it is forwarded.", route.Record);
      break;
    case api::BodyKind::deploy: d += " The body is optional; when given, \"gitSHA\" names the git ref to use."; break;
    case api::BodyKind::parsedBody:
      d += " Served by the gateway itself: the invalidation goes straight to every agent that serves the domain.";
      break;
    case api::BodyKind::none: break;
  }
  if (route.Forwarded())
    d += Sprintf(" Carried out by the controller core (%s.%s).", route.Operation.Scope, route.Operation.Task);
  switch (route.Success) {
    case api::SuccessShape::body200: d += " Success: 200 with the core's answer."; break;
    case api::SuccessShape::body201: d += " Success: 201 with the created record."; break;
    case api::SuccessShape::empty200: d += " Success: 200 with an empty body."; break;
    case api::SuccessShape::multiStatus:
      d += " Answers 200 when every agent succeeded, 207 when some failed and 500 when all failed, with one "
           "entry per agent.";
      break;
  }
  return d;
}

}  // namespace apigw::docs
