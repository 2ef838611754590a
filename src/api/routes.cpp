#include "api/route.hpp"

#include <utility>

#include "api/calls.hpp"
#include "api/timeouts.hpp"

namespace apigw::api {

std::string_view ToString(HttpMethod m) {
  switch (m) {
    case HttpMethod::GET: return "GET";
    case HttpMethod::POST: return "POST";
    case HttpMethod::PUT: return "PUT";
    case HttpMethod::DELETE: return "DELETE";
  }
  return "";
}

namespace {

// Row options: a row names only what departs from the common route
// (authentication on, no body record, 200 with the relayed body, plain forward,
// write failures logged).
constexpr auto NoAuth = AuthMode::off;
constexpr auto Created = SuccessShape::body201;
constexpr auto Empty = SuccessShape::empty200;
constexpr auto MultiStatus = SuccessShape::multiStatus;
struct Validates {
  std::string_view record;
};
struct ListOf {
  std::string_view record;
};
struct ParsedBody {
  std::string_view record;
};
constexpr struct DeployBodyOption {
} DeployBody;
// The QRL group deploy functions leave a failed body write unlogged.
constexpr struct QuietWriteOption {
} QuietWrite;

void Apply(Route& r, AuthMode a) { r.Auth = a; }
void Apply(Route& r, SuccessShape s) { r.Success = s; }
void Apply(Route& r, EndpointKind e) { r.Endpoint = e; }
void Apply(Route& r, Validates v) { r.Body = BodyKind::record, r.Record = v.record; }
void Apply(Route& r, ListOf v) { r.Body = BodyKind::listOf, r.Record = v.record; }
void Apply(Route& r, ParsedBody v) { r.Body = BodyKind::parsedBody, r.Record = v.record; }
void Apply(Route& r, DeployBodyOption) { r.Body = BodyKind::deploy; }
void Apply(Route& r, QuietWriteOption) { r.LogWriteFailure = false; }

class Table {
 public:
  void Handler(std::string_view name) { handler_ = name; }

  template <class... Options>
  void Add(HttpMethod method, std::string path, std::string_view function, CoreOperation op, Options... options) {
    Route r{
        .Method = method,
        .Path = std::move(path),
        .Auth = AuthMode::on,
        .Handler = handler_,
        .Function = function,
        .Operation = op,
        .Body = BodyKind::none,
        .Record = {},
        .Success = SuccessShape::body200,
        .Endpoint = EndpointKind::forward,
        .Timeout = TimeoutClassOf(op),
        .LogWriteFailure = true,
    };
    (Apply(r, options), ...);
    rows_.push_back(std::move(r));
  }

  std::vector<Route> Take() && { return std::move(rows_); }

 private:
  std::string_view handler_;
  std::vector<Route> rows_;
};

constexpr auto GET = HttpMethod::GET;
constexpr auto POST = HttpMethod::POST;
constexpr auto PUT = HttpMethod::PUT;
constexpr auto DELETE = HttpMethod::DELETE;

// Basic invalidation is served by the gateway: no core operation.
constexpr CoreOperation kServedByGateway{};

std::vector<Route> Build() {
  const Calls c{.Version = "{apiVersion}"};
  constexpr std::string_view id = "{id}";
  constexpr std::string_view id2 = "{id2}";
  constexpr std::string_view aggr = "{aggr}";
  // Impersonation takes an organisation number only; anything else is 404.
  constexpr std::string_view digits = "{id:[0-9]+}";

  Table t;
  t.Handler("AuthHandler");
  t.Add(POST, c.AuthLogin(), "Login", {"APILogin", "auth", "login"}, NoAuth, EndpointKind::login);
  t.Add(POST, c.AuthOAuthToken(), "LoginOAuth",
        {"APILogin", "auth", "login"}, NoAuth, EndpointKind::loginOAuth);
  t.Add(POST, c.AuthLogout(), "Logout", {"APILogout", "auth", "logout"});
  t.Add(POST, c.AuthRefresh(), "Refresh", {"APIRefresh", "auth", "refresh"}, NoAuth, EndpointKind::refresh);
  t.Add(GET, c.AuthWhoAmI(), "WhoAmI", {"APIWhoAmI", "auth", "whoami"});
  t.Add(DELETE, c.AuthImpersonateOrgStop(), "ImpersonateOrgStop",
        {"APIImpersonateOrgStop", "auth", "impersonateorgstop"});
  t.Add(POST, c.AuthImpersonateOrg(digits), "ImpersonateOrgStart",
        {"APIImpersonateOrgStart", "auth", "impersonateorgstart"});
  t.Add(POST, c.AuthSelectOrg(), "SelectOrg",
        {"APISelectOrg", "auth", "selectorg"}, Validates{"SelectOrgRequest"});
  t.Add(POST, c.AuthMFASetup(), "SetupMFA", {"APISetupMFA", "mfa", "setup"});
  t.Add(POST, c.AuthMFAVerify(), "VerifyAndEnableMFA",
        {"APIVerifyAndEnableMFA", "mfa", "verification"}, Validates{"MFACodeRequest"});
  t.Add(POST, c.AuthMFADisable(), "DisableMFA",
        {"APIDisableMFA", "mfa", "disable"}, Empty, Validates{"MFACodeRequest"});

  t.Handler("CommandHandler");
  t.Add(POST, c.Command(), "Execute", {"APICommand", "command", "exec"});

  t.Handler("DebugHandler");
  t.Add(GET, c.Debug(), "Execute", {"APIDebug", "debug", "all"});
  t.Add(GET, c.InternalMetrics(), "Metrics", {"APIInternalMetrics", "debug", "internalmetrics"});

  t.Handler("AccountHandler");
  t.Add(GET, c.Accounts(), "All", {"APIAllAccounts", "account", "all"});
  t.Add(POST, c.Accounts(), "Create", {"APICreateAccount", "account", "create"}, Created, Validates{"Account"});
  t.Add(GET, c.AccountsAttributes(), "RetrieveAttributes",
        {"APIRetrieveAccountAttributes", "account", "retrieveattributes"});
  t.Add(PUT, c.AccountsAttributes(), "StoreAttributes",
        {"APIStoreAccountAttributes", "account", "storeattributes"});
  t.Add(GET, c.Accounts(id), "Read", {"APIReadAccount", "account", "read"});
  t.Add(PUT, c.Accounts(id), "Update", {"APIUpdateAccount", "account", "update"}, Empty, Validates{"Account"});
  t.Add(DELETE, c.Accounts(id), "Delete", {"APIDeleteAccount", "account", "delete"}, Empty);
  t.Add(PUT, c.AccountsLock(id), "Lock", {"APILockAccount", "account", "lock"}, Empty);
  t.Add(PUT, c.AccountsUnlock(id), "Unlock", {"APIUnlockAccount", "account", "unlock"}, Empty);
  t.Add(PUT, c.AccountsPassword(id), "Password", {"APIUpdatePassword", "account", "passwordUpdate"}, Empty);

  t.Handler("OwnershipHandler");
  t.Add(GET, c.Ownerships(), "All", {"APIAllOwnerships", "ownership", "all"});

  t.Handler("PermHandler");
  t.Add(GET, c.Perms(), "All", {"APIAllPerms", "perm", "all"});
  t.Add(POST, c.Perms(), "Create", {"APICreatePerm", "perm", "create"}, Created, Validates{"Perm"});
  t.Add(GET, c.Perms(id), "Read", {"APIReadPerm", "perm", "read"});
  t.Add(PUT, c.Perms(id), "Update", {"APIUpdatePerm", "perm", "update"}, Empty, Validates{"Perm"});
  t.Add(DELETE, c.Perms(id), "Delete", {"APIDeletePerm", "perm", "delete"}, Empty);
  t.Add(POST, c.PermsRequirements(), "Requirements", {"APIRequirementsPerm", "perm", "requirements"});

  t.Handler("RoleHandler");
  t.Add(GET, c.RolesTemplates(), "Templates", {"APITemplateRoles", "role", "templates"});
  t.Add(GET, c.Roles(), "All", {"APIAllRoles", "role", "all"});
  t.Add(POST, c.Roles(), "Create", {"APICreateRole", "role", "create"}, Created, Validates{"Role"});
  t.Add(GET, c.Roles(id), "Read", {"APIReadRole", "role", "read"});
  t.Add(PUT, c.Roles(id), "Update", {"APIUpdateRole", "role", "update"}, Empty, Validates{"Role"});
  t.Add(DELETE, c.Roles(id), "Delete", {"APIDeleteRole", "role", "delete"}, Empty);

  t.Handler("OrgHandler");
  t.Add(GET, c.Orgs(), "All", {"APIAllOrgs", "org", "all"});
  t.Add(POST, c.Orgs(), "Create", {"APICreateOrg", "org", "create"}, Created, Validates{"Org"});
  t.Add(GET, c.Orgs(id), "Read", {"APIReadOrg", "org", "read"});
  t.Add(PUT, c.Orgs(id), "Update", {"APIUpdateOrg", "org", "update"}, Empty, Validates{"Org"});
  t.Add(DELETE, c.Orgs(id), "Delete", {"APIDeleteOrg", "org", "delete"}, Empty);
  t.Add(PUT, c.OrgsAssign(id), "AssignAccount",
        {"APIAssignOrgAccount", "org", "assign"}, Empty, Validates{"Account"});
  t.Add(PUT, c.OrgsUnassign(id), "UnassignAccount",
        {"APIUnassignOrgAccount", "org", "unassign"}, Empty, Validates{"Account"});
  t.Add(PUT, c.OrgsLock(id), "Lock", {"APILockOrg", "org", "lock"}, Empty);
  t.Add(PUT, c.OrgsUnlock(id), "Unlock", {"APIUnlockOrg", "org", "unlock"}, Empty);
  t.Add(POST, c.OrgsEnableMFA(id), "EnableMFA", {"APIEnableMFARequirement", "org", "requiremfa"}, Empty);
  t.Add(POST, c.OrgsDisableMFA(id), "DisableMFA", {"APIDisableMFARequirement", "org", "unrequiremfa"}, Empty);
  t.Add(GET, c.OrgsCallback(id), "Callback",
        {"APIOrgCallback", "org", "callback"}, NoAuth, EndpointKind::callback);

  t.Handler("IDPHandler");
  t.Add(GET, c.IDPs(), "All", {"APIAllIDPs", "idp", "all"});
  t.Add(POST, c.IDPs(), "Create", {"APICreateIDP", "idp", "create"}, Created, Validates{"IDP"});
  t.Add(GET, c.IDPs(id), "Read", {"APIReadIDP", "idp", "read"});
  t.Add(PUT, c.IDPs(id), "Update", {"APIUpdateIDP", "idp", "update"}, Empty, Validates{"IDP"});
  t.Add(DELETE, c.IDPs(id), "Delete", {"APIDeleteIDP", "idp", "delete"}, Empty);

  t.Handler("PrivateTokenHandler");
  t.Add(GET, c.PrivateTokens(), "All", {"APIAllPrivateTokens", "privatetoken", "all"});
  t.Add(POST, c.PrivateTokens(), "Create",
        {"APICreatePrivateToken", "privatetoken", "create"}, Created, Validates{"PrivateToken"});
  t.Add(GET, c.PrivateTokens(id), "Read", {"APIReadPrivateToken", "privatetoken", "read"});
  t.Add(PUT, c.PrivateTokens(id), "Update",
        {"APIUpdatePrivateToken", "privatetoken", "create"}, Empty, Validates{"PrivateToken"});
  t.Add(DELETE, c.PrivateTokens(id), "Delete", {"APIDeletePrivateToken", "privatetoken", "delete"}, Empty);

  t.Handler("SharedTokenHandler");
  t.Add(GET, c.SharedTokens(), "All", {"APIAllSharedTokens", "sharedtoken", "all"});
  t.Add(POST, c.SharedTokens(), "Create",
        {"APICreateSharedToken", "sharedtoken", "create"}, Created, Validates{"SharedToken"});
  t.Add(PUT, c.SharedTokens(), "Use", {"APIUseSharedToken", "sharedtoken", "use"}, Validates{"SharedToken"});
  t.Add(GET, c.SharedTokens(id), "Read", {"APIReadSharedToken", "sharedtoken", "read"});
  t.Add(PUT, c.SharedTokens(id), "Update",
        {"APIUpdateSharedToken", "sharedtoken", "create"}, Empty, Validates{"SharedToken"});
  t.Add(DELETE, c.SharedTokens(id), "Delete", {"APIDeleteSharedToken", "sharedtoken", "delete"}, Empty);

  t.Handler("SessionHandler");
  t.Add(POST, c.Sessions(), "CreateCustom", {"APICreateCustomSession", "session", "custom"});
  t.Add(GET, c.Sessions(), "All", {"APIAllSessions", "session", "all"});
  t.Add(GET, c.Sessions(id), "Read", {"APIReadSession", "session", "read"});
  t.Add(DELETE, c.Sessions(id), "Delete", {"APIDeleteSession", "session", "delete"}, Empty);
  t.Add(POST, c.SessionsState(), "StateRequest", {"APIRequestSession", "session", "create"}, NoAuth);

  t.Handler("APILogHandler");
  t.Add(GET, c.APILogs(), "All", {"APILogEntries", "apilog", "log"});

  t.Handler("AgentHandler");
  t.Add(GET, c.AgentsStats(), "Stats", {"APIAgentTolmereStats", "agent", "tolmerestat"});
  t.Add(GET, c.AgentsStats("", aggr), "Stats", {"APIAgentTolmereStats", "agent", "tolmerestat"});
  t.Add(GET, c.Agents(id), "Read", {"APIAgentRead", "agent", "read"});
  t.Add(DELETE, c.Agents(id), "Delete", {"APIAgentDelete", "agent", "delete"}, Empty);
  t.Add(GET, c.Agents(), "All", {"APIAgentAll", "agent", "all"});
  t.Add(GET, c.AgentsDebug(id), "Debug", {"APIAgentDebug", "agent", "debug"});
  t.Add(GET, c.AgentsFeatures(id), "Features", {"APIAgentFeatures", "agent", "features"});
  t.Add(GET, c.AgentsCPUStats(id), "AgentCPUStats", {"APIAgentCPU", "agent", "cpu"});
  t.Add(GET, c.AgentsMemStats(id), "AgentMemStats", {"APIAgentMem", "agent", "mem"});
  t.Add(GET, c.AgentsNetStats(id), "AgentNetStats", {"APIAgentNet", "agent", "net"});
  t.Add(POST, c.AgentsTransfer(id), "AgentTransfer", {"APITransferAgent", "agent", "transfer"});
  t.Add(GET, c.AgentsStats(id), "AgentStats", {"APIAgentTolmereStats", "agent", "tolmerestat"});
  t.Add(GET, c.AgentsStats(id, aggr), "AgentStats", {"APIAgentTolmereStats", "agent", "tolmerestat"});
  t.Add(PUT, c.AgentsRoutingResume(), "AgentResumeRouting",
        {"APIAgentResumeRouting", "agent", "agentresumerouting"});
  t.Add(PUT, c.AgentsRoutingStop(), "AgentStopRouting", {"APIAgentStopRouting", "agent", "agentstoprouting"});
  t.Add(PUT, c.AgentsCertificate(id), "AssignAgentCertificate",
        {"APIAssignAgentCertificate", "agent", "certificate"}, Empty, Validates{"CertificateTLS"});
  t.Add(PUT, c.Agents(id), "AddAgentTag", {"APICreateAgentTag", "agent", "create"}, Empty, Validates{"Tag"});

  t.Handler("RouterHandler");
  t.Add(GET, c.RoutersStats(), "Stats", {"APIRouterTolmereStats", "router", "tolmerestat"});
  t.Add(GET, c.RoutersStats("", aggr), "Stats", {"APIRouterTolmereStats", "router", "tolmerestat"});
  t.Add(GET, c.RoutersIPs(), "RouterAddresses", {"APIRouterAddresses", "router", "ips"});
  t.Add(GET, c.Routers(id), "Read", {"APIRouterRead", "router", "read"});
  t.Add(DELETE, c.Routers(id), "Delete", {"APIRouterDelete", "router", "delete"}, Empty);
  t.Add(GET, c.Routers(), "All", {"APIRouterAll", "router", "all"});
  t.Add(GET, c.RoutersDebug(id), "Debug", {"APIRouterDebug", "router", "debug"});
  t.Add(GET, c.RoutersCPUStats(id), "RouterCPUStats", {"APIRouterCPU", "router", "cpu"});
  t.Add(GET, c.RoutersMemStats(id), "RouterMemStats", {"APIRouterMem", "router", "mem"});
  t.Add(GET, c.RoutersNetStats(id), "RouterNetStats", {"APIRouterNet", "router", "net"});
  t.Add(PUT, c.RoutersCertificate(id), "AssignRouterCertificate",
        {"APIAssignRouterCertificate", "router", "certificate"}, Empty, Validates{"CertificateTLS"});
  t.Add(PUT, c.Routers(id), "AddRouterTag",
        {"APICreateRouterTag", "router", "create"}, Empty, Validates{"Tag"});
  t.Add(POST, c.RoutersTransfer(id), "RouterTransfer", {"APITransferRouter", "router", "transfer"});
  t.Add(GET, c.RoutersStats(id), "RouterStats", {"APIRouterTolmereStats", "router", "tolmerestat"});
  t.Add(GET, c.RoutersStats(id, aggr), "RouterStats", {"APIRouterTolmereStats", "router", "tolmerestat"});
  t.Add(POST, c.RoutersTrace(), "Trace", {"APIRouterTrace", "router", "trace"}, Validates{"RouterTrace"});

  t.Handler("TagHandler");
  t.Add(GET, c.TagsStats(), "Stats", {"APITagTolmereStats", "tag", "tolmerestat"});
  t.Add(GET, c.TagsStats("", aggr), "Stats", {"APITagTolmereStats", "tag", "tolmerestat"});
  t.Add(GET, c.Tags(), "All", {"APIAllTags", "tag", "all"});
  t.Add(POST, c.Tags(), "Create", {"APICreateTag", "tag", "create"}, Created, Validates{"Tag"});
  t.Add(GET, c.Tags(id), "Read", {"APIReadTag", "tag", "read"});
  t.Add(DELETE, c.Tags(id), "Delete", {"APIDeleteTag", "tag", "delete"}, Empty);
  t.Add(PUT, c.Tags(id), "Update", {"APIUpdateTag", "tag", "update"}, Empty, Validates{"Tag"});
  t.Add(GET, c.TagsStats(id), "TagStats", {"APITagTolmereStats", "tag", "tolmerestat"});
  t.Add(GET, c.TagsStats(id, aggr), "TagStats", {"APITagTolmereStats", "tag", "tolmerestat"});

  t.Handler("RoutingRuleHandler");
  t.Add(GET, c.RoutingRules(), "All", {"APIAllRoutingRules", "routingrule", "all"});
  t.Add(POST, c.RoutingRules(), "Create",
        {"APICreateRoutingRule", "routingrule", "create"}, Created, Validates{"RoutingRules"});
  t.Add(GET, c.RoutingRules(id), "Read", {"APIReadRoutingRule", "routingrule", "read"});
  t.Add(DELETE, c.RoutingRules(id), "Delete", {"APIDeleteRoutingRule", "routingrule", "delete"}, Empty);
  t.Add(PUT, c.RoutingRules(id), "Update",
        {"APIUpdateRoutingRule", "routingrule", "update"}, Empty, Validates{"RoutingRules"});

  t.Handler("PluginGRPCHandler");
  t.Add(GET, c.PluginGRPCs(), "All", {"APIAllPluginGRPCs", "plugingrpc", "all"});
  t.Add(POST, c.PluginGRPCs(), "Create",
        {"APICreatePluginGRPC", "plugingrpc", "create"}, Created, Validates{"PluginGRPC"});
  t.Add(GET, c.PluginGRPCs(id), "Read", {"APIReadPluginGRPC", "plugingrpc", "read"});
  t.Add(DELETE, c.PluginGRPCs(id), "Delete", {"APIDeletePluginGRPC", "plugingrpc", "delete"}, Empty);
  t.Add(PUT, c.PluginGRPCs(id), "Update",
        {"APIUpdatePluginGRPC", "plugingrpc", "update"}, Empty, Validates{"PluginGRPC"});

  t.Handler("RoutingPluginHandler");
  t.Add(GET, c.RoutingPlugins(), "All", {"APIAllRoutingPlugins", "plugin", "all"});
  t.Add(POST, c.RoutingPlugins(), "Create",
        {"APICreateRoutingPlugin", "plugin", "create"}, Created, Validates{"RoutingPlugin"});
  t.Add(GET, c.RoutingPlugins(id), "Read", {"APIReadRoutingPlugin", "plugin", "read"});
  t.Add(DELETE, c.RoutingPlugins(id), "Delete", {"APIDeleteRoutingPlugin", "plugin", "delete"}, Empty);
  t.Add(PUT, c.RoutingPlugins(id), "Update",
        {"APIUpdateRoutingPlugin", "plugin", "update"}, Empty, Validates{"RoutingPlugin"});

  t.Handler("ExternalRouteHandler");
  t.Add(GET, c.ExternalRoutes(), "All", {"APIAllExternalRoutes", "externalroute", "all"});
  t.Add(POST, c.ExternalRoutes(), "Create",
        {"APICreateExternalRoute", "externalroute", "create"}, Created, Validates{"ExternalRoute"});
  t.Add(GET, c.ExternalRoutes(id), "Read", {"APIReadExternalRoute", "externalroute", "read"});
  t.Add(DELETE, c.ExternalRoutes(id), "Delete", {"APIDeleteExternalRoute", "externalroute", "delete"}, Empty);
  t.Add(PUT, c.ExternalRoutes(id), "Update",
        {"APIUpdateExternalRoute", "externalroute", "update"}, Empty, Validates{"ExternalRoute"});

  t.Handler("TagRouteHandler");
  t.Add(GET, c.TagRoutes(), "All", {"APIAllTagRoutes", "tagroute", "all"});
  t.Add(POST, c.TagRoutes(), "Create",
        {"APICreateTagRoute", "tagroute", "create"}, Created, Validates{"TagRoute"});
  t.Add(GET, c.TagRoutes(id), "Read", {"APIReadTagRoute", "tagroute", "read"});
  t.Add(DELETE, c.TagRoutes(id), "Delete", {"APIDeleteTagRoute", "tagroute", "delete"}, Empty);
  t.Add(PUT, c.TagRoutes(id), "Update",
        {"APIUpdateTagRoute", "tagroute", "update"}, Empty, Validates{"TagRoute"});

  t.Handler("ASNRouteHandler");
  t.Add(GET, c.ASNRoutes(), "All", {"APIAllASNRoutes", "asnroute", "all"});
  t.Add(POST, c.ASNRoutes(), "Create",
        {"APICreateASNRoute", "asnroute", "create"}, Created, Validates{"ASNRoute"});
  t.Add(GET, c.ASNRoutes(id), "Read", {"APIReadASNRoute", "asnroute", "read"});
  t.Add(DELETE, c.ASNRoutes(id), "Delete", {"APIDeleteASNRoute", "asnroute", "delete"}, Empty);
  t.Add(PUT, c.ASNRoutes(id), "Update",
        {"APIUpdateASNRoute", "asnroute", "update"}, Empty, Validates{"ASNRoute"});

  t.Handler("CIDRRouteHandler");
  t.Add(GET, c.CIDRRoutes(), "All", {"APIAllCIDRRoutes", "cidrroute", "all"});
  t.Add(POST, c.CIDRRoutes(), "Create",
        {"APICreateCIDRRoute", "cidrroute", "create"}, Created, Validates{"CIDRRoute"});
  t.Add(GET, c.CIDRRoutes(id), "Read", {"APIReadCIDRRoute", "cidrroute", "read"});
  t.Add(DELETE, c.CIDRRoutes(id), "Delete", {"APIDeleteCIDRRoute", "cidrroute", "delete"}, Empty);
  t.Add(PUT, c.CIDRRoutes(id), "Update",
        {"APIUpdateCIDRRoute", "cidrroute", "update"}, Empty, Validates{"CIDRRoute"});

  t.Handler("RegExpRouteHandler");
  t.Add(GET, c.RegExpRoutes(), "All", {"APIAllRegExpRoutes", "regexproute", "all"});
  t.Add(POST, c.RegExpRoutes(), "Create",
        {"APICreateRegExpRoute", "regexproute", "create"}, Created, Validates{"RegExpRoute"});
  t.Add(GET, c.RegExpRoutes(id), "Read", {"APIReadRegExpRoute", "regexproute", "read"});
  t.Add(DELETE, c.RegExpRoutes(id), "Delete", {"APIDeleteRegExpRoute", "regexproute", "delete"}, Empty);
  t.Add(PUT, c.RegExpRoutes(id), "Update",
        {"APIUpdateRegExpRoute", "regexproute", "update"}, Empty, Validates{"RegExpRoute"});

  t.Handler("RejectRouteHandler");
  t.Add(GET, c.RejectRoutes(), "All", {"APIAllRejectRoutes", "rejectroute", "all"});
  t.Add(POST, c.RejectRoutes(), "Create",
        {"APICreateRejectRoute", "rejectroute", "create"}, Created, Validates{"RejectRoute"});
  t.Add(GET, c.RejectRoutes(id), "Read", {"APIReadRejectRoute", "rejectroute", "read"});
  t.Add(DELETE, c.RejectRoutes(id), "Delete", {"APIDeleteRejectRoute", "rejectroute", "delete"}, Empty);
  t.Add(PUT, c.RejectRoutes(id), "Update",
        {"APIUpdateRejectRoute", "rejectroute", "update"}, Empty, Validates{"RejectRoute"});

  t.Handler("GeolocationRouteHandler");
  t.Add(GET, c.GeolocationRoutesLookup(), "Lookup", {"APIGeolocationLookup", "geolocationroute", "lookup"});
  t.Add(GET, c.GeolocationRoutesSuggestions(), "Suggestions",
        {"APIGeolocationSuggestions", "geolocationroute", "suggestions"});
  t.Add(GET, c.GeolocationRoutes(), "All", {"APIAllGeolocationRoutes", "geolocationroute", "all"});
  t.Add(POST, c.GeolocationRoutes(), "Create",
        {"APICreateGeolocationRoute", "geolocationroute", "create"}, Created, Validates{"GeolocationRoute"});
  t.Add(GET, c.GeolocationRoutes(id), "Read", {"APIReadGeolocationRoute", "geolocationroute", "read"});
  t.Add(DELETE, c.GeolocationRoutes(id), "Delete",
        {"APIDeleteGeolocationRoute", "geolocationroute", "delete"}, Empty);
  t.Add(PUT, c.GeolocationRoutes(id), "Update",
        {"APIUpdateGeolocationRoute", "geolocationroute", "update"}, Empty, Validates{"GeolocationRoute"});

  t.Handler("DomainHandler");
  t.Add(GET, c.DomainsStats(), "Stats", {"APIDomainTolmereStats", "domain", "tolmerestat"});
  t.Add(GET, c.DomainsStats("", aggr), "Stats", {"APIDomainTolmereStats", "domain", "tolmerestat"});
  t.Add(GET, c.Domains(), "All", {"APIAllDomains", "domain", "all"});
  t.Add(POST, c.Domains(), "Create", {"APICreateDomain", "domain", "create"}, Created, Validates{"Domain"});
  t.Add(GET, c.Domains(id), "Read", {"APIReadDomain", "domain", "read"});
  t.Add(DELETE, c.Domains(id), "Delete", {"APIDeleteDomain", "domain", "delete"}, Empty);
  t.Add(PUT, c.Domains(id), "Update", {"APIUpdateDomain", "domain", "update"}, Empty, Validates{"Domain"});
  t.Add(GET, c.DomainsStats(id), "DomainStats", {"APIDomainTolmereStats", "domain", "tolmerestat"});
  t.Add(GET, c.DomainsStats(id, aggr), "DomainStats", {"APIDomainTolmereStats", "domain", "tolmerestat"});

  t.Handler("InvalidationHandler");
  t.Add(POST, c.InvalidationsBasic(), "Basic", kServedByGateway, AuthMode::purge,
        ParsedBody{"BasicInvalidationRequest"}, MultiStatus, EndpointKind::basicInvalidation);
  t.Add(POST, c.Invalidations(), "Create",
        {"APICreateInvalidation", "invalidation", "create"}, Created, Validates{"Invalidation"});
  t.Add(GET, c.Invalidations(), "All", {"APIAllInvalidation", "invalidation", "all"});
  t.Add(DELETE, c.Invalidations(), "DeleteAll", {"APIDeleteAllInvalidation", "invalidation", "deleteall"});
  t.Add(GET, c.Invalidations(id), "Read", {"APIReadInvalidation", "invalidation", "read"});
  t.Add(DELETE, c.Invalidations(id), "Delete", {"APIDeleteInvalidation", "invalidation", "delete"});
  t.Add(PUT, c.InvalidationsExec(id), "Exec", {"APIExecInvalidation", "invalidation", "exec"});
  t.Add(GET, c.InvalidationErrors(id), "ReadErrors", {"APIReadInvalidationErrors", "invalidation", "errors"});
  t.Add(GET, c.InvalidationErrors(id, "grouped"), "ReadErrorsGrouped",
        {"APIReadInvalidationErrorsGrouped", "invalidation", "errorsgrouped"});

  t.Handler("FileHandler");
  t.Add(GET, c.Files(), "All", {"APIAllFiles", "file", "all"});
  t.Add(POST, c.Files(), "Create", {"APICreateFile", "file", "create"}, Created, Validates{"File"});
  t.Add(GET, c.Files(id), "Read", {"APIReadFile", "file", "read"});
  t.Add(DELETE, c.Files(id), "Delete", {"APIDeleteFile", "file", "delete"}, Empty);
  t.Add(PUT, c.Files(id), "Update", {"APIUpdateFile", "file", "update"}, Empty, Validates{"File"});
  t.Add(POST, c.FileVersions(id), "NewVersion",
        {"APIFileVersionNew", "file", "newversion"}, Created, Validates{"File"});
  t.Add(GET, c.FileVersions(id), "AllVersions", {"APIFileVersions", "file", "allversions"});
  t.Add(GET, c.FileVersions(id, id2), "AllVersions", {"APIFileVersions", "file", "allversions"});
  t.Add(DELETE, c.FileVersions(id, id2), "DeleteVersion",
        {"APIFileVersionDelete", "file", "deleteversion"}, Empty);

  t.Handler("QRLGroupHandler");
  t.Add(GET, c.QRLGroupsStats(), "Stats", {"APIQRLGroupTolmereStats", "qrlgroup", "tolmerestat"});
  t.Add(GET, c.QRLGroupsStats("", aggr), "Stats", {"APIQRLGroupTolmereStats", "qrlgroup", "tolmerestat"});
  t.Add(GET, c.QRLGroups(), "All", {"APIAllQRLGroups", "qrlgroup", "all"});
  t.Add(POST, c.QRLGroups(), "Create",
        {"APICreateQRLGroup", "qrlgroup", "create"}, Created, Validates{"QRLGroup"});
  t.Add(GET, c.QRLGroups(id), "Read", {"APIReadQRLGroup", "qrlgroup", "read"});
  t.Add(DELETE, c.QRLGroups(id), "Delete", {"APIDeleteQRLGroup", "qrlgroup", "delete"}, Empty);
  t.Add(PUT, c.QRLGroups(id), "Update",
        {"APIUpdateQRLGroup", "qrlgroup", "update"}, Empty, Validates{"QRLGroup"});
  t.Add(PUT, c.QRLGroupsDeploy(id), "Deploy",
        {"APIDeployQRLGroup", "qrlgroup", "deploy"}, DeployBody, QuietWrite);
  t.Add(GET, c.QRLGroupsDeployStatus(id), "DeployStatus",
        {"APIDeployStatusQRLGroup", "qrlgroup", "deploystatus"}, QuietWrite);
  t.Add(PUT, c.QRLGroupsUndeploy(id), "Undeploy", {"APIUndeployQRLGroup", "qrlgroup", "undeploy"}, Empty);
  t.Add(PUT, c.QRLGroupsRollback(id), "Rollback", {"APIRollbackQRLGroup", "qrlgroup", "rollback"});
  t.Add(PUT, c.QRLGroupsReload(id), "Reload", {"APIReloadQRLGroup", "qrlgroup", "reload"}, Empty);
  t.Add(GET, c.QRLGroupsDeployLogs(id), "AllDeployLogs",
        {"APIDeployLogQRLGroup", "qrlgroup", "deploylogs"}, QuietWrite);
  t.Add(GET, c.QRLGroupsDeployLogs(id, id2), "ReadDeployLogs",
        {"APIDeployLogQRLGroup", "qrlgroup", "deploylogs"}, QuietWrite);
  t.Add(DELETE, c.QRLGroupsDeployLogs(id, id2), "DeleteDeployLogs",
        {"APIDeleteDeployLogQRLGroup", "qrlgroup", "deletedeploylogs"}, Empty);
  t.Add(POST, c.QRLGroupsCompile(), "CompileFiles", {"APICompileQRLGroup", "qrlgroup", "compile"}, DeployBody);
  t.Add(PUT, c.QRLGroupsCompile(id), "Compile", {"APICompileQRLGroup", "qrlgroup", "compile"}, DeployBody);
  t.Add(PUT, c.QRLGroupsValidate(id), "Validate", {"APIValidateQRLGroup", "qrlgroup", "validate"}, DeployBody);
  t.Add(GET, c.QRLGroupsStats(id), "QRLGroupStats", {"APIQRLGroupTolmereStats", "qrlgroup", "tolmerestat"});
  t.Add(GET, c.QRLGroupsStats(id, aggr), "QRLGroupStats",
        {"APIQRLGroupTolmereStats", "qrlgroup", "tolmerestat"});
  t.Add(POST, c.QRLGroupsValidateRouting(id), "ValidateRouting",
        {"APIQRLGroupValidateRouting", "qrlgroup", "validaterouting"});
  t.Add(GET, c.QRLGroupsAvailableAgents(id), "AvailableAgents",
        {"APIQRLGroupAvailableAgents", "qrlgroup", "agents"});
  t.Add(POST, c.QRLGroupsDomains(id), "AddDomain",
        {"APIAddDomainToQRLGroup", "qrlgroup", "domaintask"}, Validates{"Domain"});
  t.Add(POST, c.QRLGroupsRollingUpgrade(id), "CreateRollingUpgrade",
        {"APICreateRollingUpgradeQRLGroup", "qrlgroup", "rollingupgrade.create"}, Validates{"RollingUpgrade"});
  t.Add(GET, c.QRLGroupsRollingUpgrade(id), "ReadRollingUpgrade",
        {"APIReadRollingUpgradeQRLGroup", "qrlgroup", "rollingupgrade"});
  t.Add(DELETE, c.QRLGroupsRollingUpgrade(id), "DeleteRollingUpgrade",
        {"APIDeleteRollingUpgradeQRLGroup", "qrlgroup", "rollingupgrade.delete"}, Empty);
  t.Add(PUT, c.QRLGroupsRollingUpgrade(id), "ApplyRollingUpgrade",
        {"APIApplyRollingUpgradeQRLGroup", "qrlgroup", "rollingupgrade.apply"}, Empty);
  t.Add(POST, c.QRLGroupsRollingUpgradePause(id), "PauseRollingUpgrade",
        {"APIPauseRollingUpgradeQRLGroup", "qrlgroup", "rollingupgrade.pause"});
  t.Add(POST, c.QRLGroupsRollingUpgradeResume(id), "ResumeRollingUpgrade",
        {"APIResumeRollingUpgradeQRLGroup", "qrlgroup", "rollingupgrade.resume"});
  t.Add(POST, c.QRLGroupsRollingUpgradeNext(id), "NextRollingUpgrade",
        {"APINextRollingUpgradeQRLGroup", "qrlgroup", "rollingupgrade.next"});

  t.Handler("StatsHandler");
  t.Add(GET, c.Stats(), "Stats", {"APIStats", "stats", "read"});
  t.Add(DELETE, c.Stats(), "Delete", {"APIStatsDelete", "stats", "delete"});
  t.Add(GET, c.StatsMem(), "MemStats", {"APIMemoryStats", "stats", "mem"});
  t.Add(GET, c.StatsNet(), "NetStats", {"APINetStats", "stats", "net"});
  t.Add(GET, c.StatsCPU(), "CPUStats", {"APICPUStats", "stats", "cpu"});
  t.Add(GET, c.StatsDescr(), "StatsDescr", {"APIDescrStats", "stats", "descr"});
  t.Add(GET, c.Stats(aggr), "Stats", {"APIStats", "stats", "read"});

  t.Handler("ConfigHandler");
  t.Add(GET, c.Configs(), "All", {"APIAllConfigs", "config", "all"});
  t.Add(PUT, c.Configs(), "Update", {"APIUpdateConfig", "config", "update"}, Empty, ListOf{"Config"});
  t.Add(DELETE, c.Configs(), "Delete", {"APIDeleteConfig", "config", "delete"}, Empty, ListOf{"Config"});

  t.Handler("ConfigSetHandler");
  t.Add(GET, c.ConfigSetsDefaults(), "Defaults", {"APIConfigSetDefaults", "configset", "default"});
  t.Add(GET, c.ConfigSets(), "All", {"APIAllConfigSets", "configset", "all"});
  t.Add(POST, c.ConfigSets(), "Create",
        {"APICreateConfigSet", "configset", "create"}, Created, Validates{"ConfigSet"});
  t.Add(GET, c.ConfigSets(id), "Read", {"APIReadConfigSet", "configset", "read"});
  t.Add(DELETE, c.ConfigSets(id), "Delete", {"APIDeleteConfigSet", "configset", "delete"}, Empty);
  t.Add(PUT, c.ConfigSets(id), "Update",
        {"APIUpdateConfigSet", "configset", "update"}, Empty, Validates{"ConfigSet"});

  t.Handler("CertificateHandler");
  t.Add(GET, c.CertificatesCipherSuites(), "CipherSuites",
        {"APICertificateCipherSuites", "certificate", "ciphersuites"});
  t.Add(GET, c.Certificates(), "All", {"APIAllCertificates", "certificate", "all"});
  t.Add(POST, c.Certificates(), "Create",
        {"APICreateCertificate", "certificate", "create"}, Created, Validates{"CertificateTLS"});
  t.Add(GET, c.Certificates(id), "Read", {"APIReadCertificate", "certificate", "read"});
  t.Add(DELETE, c.Certificates(id), "Delete", {"APIDeleteCertificate", "certificate", "delete"}, Empty);
  t.Add(PUT, c.Certificates(id), "Update",
        {"APIUpdateCertificate", "certificate", "update"}, Empty, Validates{"CertificateTLS"});
  t.Add(POST, c.CertificatesAcmeRetry(id), "AcmeRetry",
        {"APICertificateAcmeRetry", "certificate", "acmeretry"}, Empty);
  t.Add(POST, c.CertificatesAcmeRevoke(id), "AcmeRevoke",
        {"APICertificateAcmeRevoke", "certificate", "acmerevoke"}, Empty);

  t.Handler("ACMEHandler");
  t.Add(GET, c.ACME(), "All", {"APIAllACMEAccounts", "acmeaccount", "all"});
  t.Add(POST, c.ACME(), "Create", {"APICreateACMEAccount", "acmeaccount", "create"}, Validates{"ACMEAccount"});
  t.Add(POST, c.ACMEDNSRecord(), "DNSRecordLookup", {"APILookupACMEDNSRecord", "acmeaccount", "dnslookup"});
  t.Add(GET, c.ACME(id), "Read", {"APIReadACMEAccount", "acmeaccount", "read"});
  t.Add(PUT, c.ACME(id), "Update", {"APIUpdateACMEAccount", "acmeaccount", "update"}, Validates{"ACMEAccount"});
  t.Add(DELETE, c.ACME(id), "Delete", {"APIDeleteACMEAccount", "acmeaccount", "delete"}, Empty);
  t.Add(POST, c.ACMEValidate(), "Validate",
        {"APIValidateACMEDirectoryURL", "acmeaccount", "validate"}, Validates{"ReqAcmeDirectoryURL"});

  t.Handler("GitRepoHandler");
  t.Add(GET, c.GitRepos(), "All", {"APIAllGitRepos", "gitrepo", "all"});
  t.Add(POST, c.GitRepos(), "Create", {"APICreateGitRepo", "gitrepo", "create"}, Created, Validates{"GitRepo"});
  t.Add(GET, c.GitRepos(id), "Read", {"APIReadGitRepo", "gitrepo", "read"});
  t.Add(DELETE, c.GitRepos(id), "Delete", {"APIDeleteGitRepo", "gitrepo", "delete"}, Empty);
  t.Add(PUT, c.GitRepos(id), "Update", {"APIUpdateGitRepo", "gitrepo", "update"}, Empty, Validates{"GitRepo"});

  return std::move(t).Take();
}

}  // namespace

const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = Build();
  return routes;
}

}  // namespace apigw::api
