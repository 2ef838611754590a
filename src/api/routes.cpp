#include "api/route.hpp"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "api/calls.hpp"
#include "helpers/format.hpp"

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

Result<> CheckRoutes(std::span<const Route> routes) {
  std::set<std::pair<HttpMethod, std::string_view>> seen;
  std::map<std::pair<std::string_view, std::string_view>, const Route*> bySubject;
  for (const Route& r : routes) {
    if (!seen.emplace(r.Method, r.Path).second)
      return Fail(Errorf("route %s %s is in the table twice", ToString(r.Method), r.Path));
    if (r.Doc.Returns == ReturnShape::record && r.Group.Record == nullptr)
      return Fail(
          Errorf("route %s %s returns its group's record, but the group names none", ToString(r.Method), r.Path));
    if (r.Doc.Returns != ReturnShape::unnamed && r.Success == SuccessShape::empty200)
      return Fail(Errorf("route %s %s answers with an empty body but returns a record", ToString(r.Method), r.Path));
    if (!r.Forwarded()) {
      if (r.Timeout != TimeoutClass::none)
        return Fail(Errorf("route %s %s waits for the core but is not forwarded", ToString(r.Method), r.Path));
      continue;
    }
    if (r.Timeout == TimeoutClass::none)
      return Fail(Errorf("route %s %s is forwarded without a wait", ToString(r.Method), r.Path));
    // fetch's wait belongs to the subject: every row on it must wait alike.
    auto [it, fresh] = bySubject.try_emplace({r.Operation.Scope, r.Operation.Task}, &r);
    if (!fresh && it->second->Timeout != r.Timeout)
      return Fail(Errorf("routes %s %s and %s %s share the subject %s.%s but wait differently",
                         ToString(it->second->Method), it->second->Path, ToString(r.Method), r.Path, r.Operation.Scope,
                         r.Operation.Task));
  }
  return {};
}

namespace {

// Row options: a row names only what departs from the common route
// (authentication on, no body record, 200 with the relayed body, plain forward,
// write failures logged, nats-timeout, documented under its own path).
constexpr auto NoAuth = AuthMode::off;
constexpr auto Created = SuccessShape::body201;
constexpr auto Empty = SuccessShape::empty200;
constexpr auto MultiStatus = SuccessShape::multiStatus;
struct Validates {
  const ds::RecordSchema& record;
};
struct ListOf {
  const ds::RecordSchema& record;
};
struct ParsedBody {
  const ds::RecordSchema& record;
};
constexpr struct DeployBodyOption {
} DeployBody;
// The QRL group deploy functions leave a failed body write unlogged.
constexpr struct QuietWriteOption {
} QuietWrite;
// The subject waits for compile-timeout: compiling, or statistics across the fleet.
constexpr struct LongWaitOption {
} LongWait;
// The subject waits 600 seconds: the core's debug collection.
constexpr struct DebugWaitOption {
} DebugWait;

// Where the API document departs from the row's own path, tag or operation id.
struct DocPath {
  std::string_view path;
};
struct DocTag {
  std::string_view tag;
};
struct DocOperationId {
  std::string_view id;
};
// The one operation that names a security requirement.
constexpr struct ApiKeyAuthOption {
} ApiKeyAuth;
// Statistics reads take no body, so the document names no media type to send.
constexpr struct ConsumesNothingOption {
} ConsumesNothing;
// What the document says the core answers with: the group's record, or a
// listing of them.
constexpr auto ReturnsRecord = ReturnShape::record;
constexpr auto ReturnsList = ReturnShape::list;
// In place of the summary: the row stays out of the API document.
constexpr struct UndocumentedOption {
} Undocumented;

void Apply(Route& r, AuthMode a) { r.Auth = a; }
void Apply(Route& r, SuccessShape s) { r.Success = s; }
void Apply(Route& r, EndpointKind e) { r.Endpoint = e; }
void Apply(Route& r, Validates v) { r.Body = BodyKind::record, r.Record = &v.record; }
void Apply(Route& r, ListOf v) { r.Body = BodyKind::listOf, r.Record = &v.record; }
void Apply(Route& r, ParsedBody v) { r.Body = BodyKind::parsedBody, r.Record = &v.record; }
void Apply(Route& r, DeployBodyOption) { r.Body = BodyKind::deploy; }
void Apply(Route& r, QuietWriteOption) { r.LogWriteFailure = false; }
void Apply(Route& r, LongWaitOption) { r.Timeout = TimeoutClass::compile; }
void Apply(Route& r, DebugWaitOption) { r.Timeout = TimeoutClass::debug; }
void Apply(Route& r, DocPath d) { r.Doc.Path = d.path; }
void Apply(Route& r, DocTag d) { r.Doc.Tag = d.tag; }
void Apply(Route& r, DocOperationId d) { r.Doc.OperationId = d.id; }
void Apply(Route& r, PathParamDoc p) { r.Doc.Param = p; }
void Apply(Route& r, ApiKeyAuthOption) { r.Doc.ApiKeyAuth = true; }
void Apply(Route& r, ConsumesNothingOption) { r.Doc.ConsumesNothing = true; }
void Apply(Route& r, ReturnShape s) { r.Doc.Returns = s; }

class Table {
 public:
  // The rows that follow belong to this group.
  void Group(const ResourceGroup& g) { group_ = g; }

  // A documented row: its summary follows the operation. A row without one
  // matches no Add, and an empty one does not compile (DocText).
  template <class... Options>
  void Add(HttpMethod method, std::string path, std::string_view function, CoreOperation op, DocText summary,
           Options... options) {
    Row(method, std::move(path), function, op, RouteDoc{.Documented = true, .Summary = summary}, options...);
  }

  template <class... Options>
  void Add(HttpMethod method, std::string path, std::string_view function, CoreOperation op, UndocumentedOption,
           Options... options) {
    Row(method, std::move(path), function, op, RouteDoc{}, options...);
  }

  std::vector<Route> Take() && { return std::move(rows_); }

 private:
  template <class... Options>
  void Row(HttpMethod method, std::string path, std::string_view function, CoreOperation op, RouteDoc doc,
           Options... options) {
    const ResourceGroup& group = group_.value();
    Route r{
        .Method = method,
        .Path = std::move(path),
        .Auth = AuthMode::on,
        .Handler = group.Handler,
        .Function = function,
        .Operation = op,
        .Body = BodyKind::none,
        .Record = nullptr,
        .Success = SuccessShape::body200,
        .Endpoint = EndpointKind::forward,
        .Timeout = op.Scope.empty() ? TimeoutClass::none : TimeoutClass::nats,
        .LogWriteFailure = true,
        .Group = group,
        .Doc = doc,
    };
    (Apply(r, options), ...);
    rows_.push_back(std::move(r));
  }

  std::optional<ResourceGroup> group_;
  std::vector<Route> rows_;
};

constexpr auto GET = HttpMethod::GET;
constexpr auto POST = HttpMethod::POST;
constexpr auto PUT = HttpMethod::PUT;
constexpr auto DELETE = HttpMethod::DELETE;

// Basic invalidation is served by the gateway: no core operation.
constexpr CoreOperation kServedByGateway{};

// The second ids of file versions and deploy logs, under the names the document gives them.
constexpr PathParamDoc kFileVersion{"version", "integer", "the file version; -1 is the latest"};
constexpr PathParamDoc kDeployLog{"deployLogID", "integer", "id of the deploy log entry"};

std::vector<Route> Build() {
  const Calls c{.Version = "{apiVersion}"};
  constexpr std::string_view id = "{id}";
  constexpr std::string_view id2 = "{id2}";
  constexpr std::string_view aggr = "{aggr}";
  // Impersonation takes an organisation number only; anything else is 404.
  constexpr std::string_view digits = "{id:[0-9]+}";

  Table t;
  t.Group({.Handler = "AuthHandler", .Tag = "Auth", .IdPrefix = "auth", .Noun = "session", .ListsAuthErrors = true});
  t.Add(POST, c.AuthLogin(), "Login", {"auth", "login"}, "Log in", NoAuth, EndpointKind::login);
  t.Add(POST, c.AuthOAuthToken(), "LoginOAuth", {"auth", "login"}, "Log in with an OAuth 2.0 password grant", NoAuth,
        EndpointKind::loginOAuth, DocPath{"/auth/oauth/token/"}, DocOperationId{"auth-oauth2-token"});
  t.Add(POST, c.AuthLogout(), "Logout", {"auth", "logout"}, "Log out");
  t.Add(POST, c.AuthRefresh(), "Refresh", {"auth", "refresh"}, "Get new tokens with the refresh token", NoAuth,
        EndpointKind::refresh);
  t.Add(GET, c.AuthWhoAmI(), "WhoAmI", {"auth", "whoami"}, "Read the caller's own account and session");
  t.Add(DELETE, c.AuthImpersonateOrgStop(), "ImpersonateOrgStop", {"auth", "impersonateorgstop"},
        "Stop acting for another organisation");
  t.Add(POST, c.AuthImpersonateOrg(digits), "ImpersonateOrgStart", {"auth", "impersonateorgstart"},
        "Act for another organisation",
        PathParamDoc{"id", "integer", "id of the organisation to act for (digits only)"});
  t.Add(POST, c.AuthSelectOrg(), "SelectOrg", {"auth", "selectorg"}, "Switch the session to another organisation",
        Validates{ds::kSelectOrgRequest});
  t.Add(POST, c.AuthMFASetup(), "SetupMFA", {"mfa", "setup"}, "Start setting up multi-factor authentication");
  t.Add(POST, c.AuthMFAVerify(), "VerifyAndEnableMFA", {"mfa", "verification"},
        "Verify a code and enable multi-factor authentication", Validates{ds::kMFACodeRequest});
  t.Add(POST, c.AuthMFADisable(), "DisableMFA", {"mfa", "disable"}, "Disable multi-factor authentication", Empty,
        Validates{ds::kMFACodeRequest});

  t.Group({.Handler = "CommandHandler", .Tag = "Command", .IdPrefix = "command", .Noun = "command"});
  t.Add(POST, c.Command(), "Execute", {"command", "exec"}, "Execute a command");

  t.Group({.Handler = "DebugHandler", .Tag = "Debug", .IdPrefix = "debug", .Noun = "debug report"});
  t.Add(GET, c.Debug(), "Execute", {"debug", "all"}, "Read the controller's debug report", DebugWait,
        DocOperationId{"debug-system"});
  t.Add(GET, c.InternalMetrics(), "Metrics", {"debug", "internalmetrics"}, "Read the controller's internal metrics",
        DocTag{"metric"}, DocOperationId{"metric-internal"});

  t.Group({.Handler = "AccountHandler",
           .Tag = "Accounts",
           .IdPrefix = "accounts",
           .Noun = "account",
           .Record = &ds::kAccount});
  t.Add(GET, c.Accounts(), "All", {"account", "all"}, "List accounts", ApiKeyAuth, ReturnsList);
  t.Add(POST, c.Accounts(), "Create", {"account", "create"}, "Create an account", Created, Validates{ds::kAccount},
        ReturnsRecord);
  t.Add(GET, c.AccountsAttributes(), "RetrieveAttributes", {"account", "retrieveattributes"},
        "Read the caller's account attributes");
  t.Add(PUT, c.AccountsAttributes(), "StoreAttributes", {"account", "storeattributes"},
        "Store the caller's account attributes");
  t.Add(GET, c.Accounts(id), "Read", {"account", "read"}, "Read an account", ReturnsRecord);
  t.Add(PUT, c.Accounts(id), "Update", {"account", "update"}, "Update an account", Empty, Validates{ds::kAccount});
  t.Add(DELETE, c.Accounts(id), "Delete", {"account", "delete"}, "Delete an account", Empty);
  t.Add(PUT, c.AccountsLock(id), "Lock", {"account", "lock"}, "Lock an account", Empty);
  t.Add(PUT, c.AccountsUnlock(id), "Unlock", {"account", "unlock"}, "Unlock an account", Empty);
  t.Add(PUT, c.AccountsPassword(id), "Password", {"account", "passwordUpdate"}, "Change an account's password", Empty);

  t.Group({.Handler = "OwnershipHandler", .Tag = "Ownerships", .IdPrefix = "ownerships", .Noun = "ownership"});
  t.Add(GET, c.Ownerships(), "All", {"ownership", "all"}, "List ownerships", ReturnsList);

  t.Group({.Handler = "PermHandler", .Tag = "Perms", .IdPrefix = "perms", .Noun = "permission", .Record = &ds::kPerm});
  t.Add(GET, c.Perms(), "All", {"perm", "all"}, "List permissions", ReturnsList);
  t.Add(POST, c.Perms(), "Create", {"perm", "create"}, "Create a permission", Created, Validates{ds::kPerm},
        ReturnsRecord);
  t.Add(GET, c.Perms(id), "Read", {"perm", "read"}, "Read a permission", ReturnsRecord);
  t.Add(PUT, c.Perms(id), "Update", {"perm", "update"}, "Update a permission", Empty, Validates{ds::kPerm});
  t.Add(DELETE, c.Perms(id), "Delete", {"perm", "delete"}, "Delete a permission", Empty);
  t.Add(POST, c.PermsRequirements(), "Requirements", {"perm", "requirements"},
        "Read the permissions that operations require");

  t.Group({.Handler = "RoleHandler", .Tag = "Roles", .IdPrefix = "roles", .Noun = "role", .Record = &ds::kRole});
  t.Add(GET, c.RolesTemplates(), "Templates", {"role", "templates"}, "List the role templates");
  t.Add(GET, c.Roles(), "All", {"role", "all"}, "List roles", ReturnsList);
  t.Add(POST, c.Roles(), "Create", {"role", "create"}, "Create a role", Created, Validates{ds::kRole}, ReturnsRecord);
  t.Add(GET, c.Roles(id), "Read", {"role", "read"}, "Read a role", ReturnsRecord);
  t.Add(PUT, c.Roles(id), "Update", {"role", "update"}, "Update a role", Empty, Validates{ds::kRole});
  t.Add(DELETE, c.Roles(id), "Delete", {"role", "delete"}, "Delete a role", Empty);

  t.Group({.Handler = "OrgHandler", .Tag = "Orgs", .IdPrefix = "orgs", .Noun = "organisation", .Record = &ds::kOrg});
  t.Add(GET, c.Orgs(), "All", {"org", "all"}, "List organisations", ReturnsList);
  t.Add(POST, c.Orgs(), "Create", {"org", "create"}, "Create an organisation", Created, Validates{ds::kOrg},
        ReturnsRecord);
  t.Add(GET, c.Orgs(id), "Read", {"org", "read"}, "Read an organisation", ReturnsRecord);
  t.Add(PUT, c.Orgs(id), "Update", {"org", "update"}, "Update an organisation", Empty, Validates{ds::kOrg});
  t.Add(DELETE, c.Orgs(id), "Delete", {"org", "delete"}, "Delete an organisation", Empty);
  t.Add(PUT, c.OrgsAssign(id), "AssignAccount", {"org", "assign"}, "Add an account to an organisation", Empty,
        Validates{ds::kAccount});
  t.Add(PUT, c.OrgsUnassign(id), "UnassignAccount", {"org", "unassign"}, "Remove an account from an organisation",
        Empty, Validates{ds::kAccount});
  t.Add(PUT, c.OrgsLock(id), "Lock", {"org", "lock"}, "Lock an organisation", Empty);
  t.Add(PUT, c.OrgsUnlock(id), "Unlock", {"org", "unlock"}, "Unlock an organisation", Empty);
  t.Add(POST, c.OrgsEnableMFA(id), "EnableMFA", {"org", "requiremfa"},
        "Require multi-factor authentication in an organisation", Empty);
  t.Add(POST, c.OrgsDisableMFA(id), "DisableMFA", {"org", "unrequiremfa"},
        "Stop requiring multi-factor authentication in an organisation", Empty);
  t.Add(GET, c.OrgsCallback(id), "Callback", {"org", "callback"},
        "Complete a login through the organisation's identity provider", NoAuth, EndpointKind::callback);

  t.Group(
      {.Handler = "IDPHandler", .Tag = "IDPs", .IdPrefix = "idps", .Noun = "identity provider", .Record = &ds::kIDP});
  t.Add(GET, c.IDPs(), "All", {"idp", "all"}, "List identity providers", ReturnsList);
  t.Add(POST, c.IDPs(), "Create", {"idp", "create"}, "Create an identity provider", Created, Validates{ds::kIDP},
        ReturnsRecord);
  t.Add(GET, c.IDPs(id), "Read", {"idp", "read"}, "Read an identity provider", ReturnsRecord);
  t.Add(PUT, c.IDPs(id), "Update", {"idp", "update"}, "Update an identity provider", Empty, Validates{ds::kIDP});
  t.Add(DELETE, c.IDPs(id), "Delete", {"idp", "delete"}, "Delete an identity provider", Empty);

  t.Group({.Handler = "PrivateTokenHandler",
           .Tag = "PrivateTokens",
           .IdPrefix = "privatetokens",
           .Noun = "private token",
           .Record = &ds::kPrivateToken});
  t.Add(GET, c.PrivateTokens(), "All", {"privatetoken", "all"}, "List private tokens", ReturnsList);
  t.Add(POST, c.PrivateTokens(), "Create", {"privatetoken", "create"}, "Create a private token", Created,
        Validates{ds::kPrivateToken}, ReturnsRecord);
  t.Add(GET, c.PrivateTokens(id), "Read", {"privatetoken", "read"}, "Read a private token", ReturnsRecord);
  t.Add(PUT, c.PrivateTokens(id), "Update", {"privatetoken", "create"}, "Update a private token", Empty,
        Validates{ds::kPrivateToken});
  t.Add(DELETE, c.PrivateTokens(id), "Delete", {"privatetoken", "delete"}, "Delete a private token", Empty);

  t.Group({.Handler = "SharedTokenHandler",
           .Tag = "SharedTokens",
           .IdPrefix = "sharedtokens",
           .Noun = "shared token",
           .Record = &ds::kSharedToken});
  t.Add(GET, c.SharedTokens(), "All", {"sharedtoken", "all"}, "List shared tokens", ReturnsList);
  t.Add(POST, c.SharedTokens(), "Create", {"sharedtoken", "create"}, "Create a shared token", Created,
        Validates{ds::kSharedToken}, ReturnsRecord);
  t.Add(PUT, c.SharedTokens(), "Use", {"sharedtoken", "use"}, "Use a shared token", Validates{ds::kSharedToken});
  t.Add(GET, c.SharedTokens(id), "Read", {"sharedtoken", "read"}, "Read a shared token", ReturnsRecord);
  t.Add(PUT, c.SharedTokens(id), "Update", {"sharedtoken", "create"}, "Update a shared token", Empty,
        Validates{ds::kSharedToken});
  t.Add(DELETE, c.SharedTokens(id), "Delete", {"sharedtoken", "delete"}, "Delete a shared token", Empty);

  t.Group({.Handler = "SessionHandler", .Tag = "Sessions", .IdPrefix = "sessions", .Noun = "session"});
  t.Add(POST, c.Sessions(), "CreateCustom", {"session", "custom"}, "Create a custom session");
  t.Add(GET, c.Sessions(), "All", {"session", "all"}, "List sessions", ReturnsList);
  t.Add(GET, c.Sessions(id), "Read", {"session", "read"}, "Read a session");
  t.Add(DELETE, c.Sessions(id), "Delete", {"session", "delete"}, "Delete a session", Empty);
  t.Add(POST, c.SessionsState(), "StateRequest", {"session", "create"}, "Request a session state", NoAuth,
        DocPath{"/sessions/{id}"}, PathParamDoc{"id", "string", "\"state\": asks the core for a session state"});

  t.Group({.Handler = "APILogHandler", .Tag = "APILog", .IdPrefix = "apilog", .Noun = "API log entry"});
  t.Add(GET, c.APILogs(), "All", {"apilog", "log"}, "List API log entries", ReturnsList);

  t.Group({.Handler = "AgentHandler", .Tag = "Agents", .IdPrefix = "agents", .Noun = "agent", .Record = &ds::kAgent});
  t.Add(GET, c.AgentsStats(), "Stats", {"agent", "tolmerestat"}, "Read the agents' statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.AgentsStats("", aggr), "Stats", {"agent", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.Agents(id), "Read", {"agent", "read"}, "Read an agent", ReturnsRecord);
  t.Add(DELETE, c.Agents(id), "Delete", {"agent", "delete"}, "Delete an agent", Empty);
  t.Add(GET, c.Agents(), "All", {"agent", "all"}, "List agents", ReturnsList);
  t.Add(GET, c.AgentsDebug(id), "Debug", {"agent", "debug"}, "Read an agent's debug information");
  t.Add(GET, c.AgentsFeatures(id), "Features", {"agent", "features"}, "Read an agent's features");
  t.Add(GET, c.AgentsCPUStats(id), "AgentCPUStats", {"agent", "cpu"}, "Read an agent's CPU statistics",
        ConsumesNothing);
  t.Add(GET, c.AgentsMemStats(id), "AgentMemStats", {"agent", "mem"}, "Read an agent's memory statistics",
        ConsumesNothing);
  t.Add(GET, c.AgentsNetStats(id), "AgentNetStats", {"agent", "net"}, "Read an agent's network statistics",
        ConsumesNothing);
  t.Add(POST, c.AgentsTransfer(id), "AgentTransfer", {"agent", "transfer"},
        "Transfer an agent to another organisation");
  t.Add(GET, c.AgentsStats(id), "AgentStats", {"agent", "tolmerestat"}, "Read an agent's statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.AgentsStats(id, aggr), "AgentStats", {"agent", "tolmerestat"}, Undocumented, LongWait);
  t.Add(PUT, c.AgentsRoutingResume(), "AgentResumeRouting", {"agent", "agentresumerouting"},
        "Resume routing to agents");
  t.Add(PUT, c.AgentsRoutingStop(), "AgentStopRouting", {"agent", "agentstoprouting"}, "Stop routing to agents");
  t.Add(PUT, c.AgentsCertificate(id), "AssignAgentCertificate", {"agent", "certificate"},
        "Assign a certificate to an agent", Empty, Validates{ds::kCertificateTLS});
  t.Add(PUT, c.Agents(id), "AddAgentTag", {"agent", "create"}, "Add a tag to an agent", Empty, Validates{ds::kTag});

  t.Group(
      {.Handler = "RouterHandler", .Tag = "Routers", .IdPrefix = "routers", .Noun = "router", .Record = &ds::kRouter});
  t.Add(GET, c.RoutersStats(), "Stats", {"router", "tolmerestat"}, "Read the routers' statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.RoutersStats("", aggr), "Stats", {"router", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.RoutersIPs(), "RouterAddresses", {"router", "ips"}, "List the routers' addresses");
  t.Add(GET, c.Routers(id), "Read", {"router", "read"}, "Read a router", ReturnsRecord);
  t.Add(DELETE, c.Routers(id), "Delete", {"router", "delete"}, "Delete a router", Empty);
  t.Add(GET, c.Routers(), "All", {"router", "all"}, "List routers", ReturnsList);
  t.Add(GET, c.RoutersDebug(id), "Debug", {"router", "debug"}, "Read a router's debug information");
  t.Add(GET, c.RoutersCPUStats(id), "RouterCPUStats", {"router", "cpu"}, "Read a router's CPU statistics",
        ConsumesNothing);
  t.Add(GET, c.RoutersMemStats(id), "RouterMemStats", {"router", "mem"}, "Read a router's memory statistics",
        ConsumesNothing);
  t.Add(GET, c.RoutersNetStats(id), "RouterNetStats", {"router", "net"}, "Read a router's network statistics",
        ConsumesNothing);
  t.Add(PUT, c.RoutersCertificate(id), "AssignRouterCertificate", {"router", "certificate"},
        "Assign a certificate to a router", Empty, Validates{ds::kCertificateTLS});
  t.Add(PUT, c.Routers(id), "AddRouterTag", {"router", "create"}, "Add a tag to a router", Empty, Validates{ds::kTag});
  t.Add(POST, c.RoutersTransfer(id), "RouterTransfer", {"router", "transfer"},
        "Transfer a router to another organisation");
  t.Add(GET, c.RoutersStats(id), "RouterStats", {"router", "tolmerestat"}, "Read a router's statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.RoutersStats(id, aggr), "RouterStats", {"router", "tolmerestat"}, Undocumented, LongWait);
  t.Add(POST, c.RoutersTrace(), "Trace", {"router", "trace"}, "Trace a routing decision", Validates{ds::kRouterTrace});

  t.Group({.Handler = "TagHandler", .Tag = "Tags", .IdPrefix = "tags", .Noun = "tag", .Record = &ds::kTag});
  t.Add(GET, c.TagsStats(), "Stats", {"tag", "tolmerestat"}, "Read the tags' statistics", LongWait, ConsumesNothing);
  t.Add(GET, c.TagsStats("", aggr), "Stats", {"tag", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.Tags(), "All", {"tag", "all"}, "List tags", ReturnsList);
  t.Add(POST, c.Tags(), "Create", {"tag", "create"}, "Create a tag", Created, Validates{ds::kTag}, ReturnsRecord);
  t.Add(GET, c.Tags(id), "Read", {"tag", "read"}, "Read a tag", ReturnsRecord);
  t.Add(DELETE, c.Tags(id), "Delete", {"tag", "delete"}, "Delete a tag", Empty);
  t.Add(PUT, c.Tags(id), "Update", {"tag", "update"}, "Update a tag", Empty, Validates{ds::kTag});
  t.Add(GET, c.TagsStats(id), "TagStats", {"tag", "tolmerestat"}, "Read a tag's statistics", LongWait, ConsumesNothing);
  t.Add(GET, c.TagsStats(id, aggr), "TagStats", {"tag", "tolmerestat"}, Undocumented, LongWait);

  t.Group({.Handler = "RoutingRuleHandler",
           .Tag = "RoutingRules",
           .IdPrefix = "routingrules",
           .Noun = "routing rule set",
           .Record = &ds::kRoutingRules});
  t.Add(GET, c.RoutingRules(), "All", {"routingrule", "all"}, "List routing rule sets", ReturnsList);
  t.Add(POST, c.RoutingRules(), "Create", {"routingrule", "create"}, "Create a routing rule set", Created,
        Validates{ds::kRoutingRules}, ReturnsRecord);
  t.Add(GET, c.RoutingRules(id), "Read", {"routingrule", "read"}, "Read a routing rule set", ReturnsRecord);
  t.Add(DELETE, c.RoutingRules(id), "Delete", {"routingrule", "delete"}, "Delete a routing rule set", Empty);
  t.Add(PUT, c.RoutingRules(id), "Update", {"routingrule", "update"}, "Update a routing rule set", Empty,
        Validates{ds::kRoutingRules});

  t.Group({.Handler = "PluginGRPCHandler",
           .Tag = "plugingrpcs",
           .IdPrefix = "plugingrpcs",
           .Noun = "gRPC plugin",
           .Record = &ds::kPluginGRPC});
  t.Add(GET, c.PluginGRPCs(), "All", {"plugingrpc", "all"}, "List gRPC plugins", ReturnsList);
  t.Add(POST, c.PluginGRPCs(), "Create", {"plugingrpc", "create"}, "Create a gRPC plugin", Created,
        Validates{ds::kPluginGRPC}, ReturnsRecord);
  t.Add(GET, c.PluginGRPCs(id), "Read", {"plugingrpc", "read"}, "Read a gRPC plugin", ReturnsRecord);
  t.Add(DELETE, c.PluginGRPCs(id), "Delete", {"plugingrpc", "delete"}, "Delete a gRPC plugin", Empty);
  t.Add(PUT, c.PluginGRPCs(id), "Update", {"plugingrpc", "update"}, "Update a gRPC plugin", Empty,
        Validates{ds::kPluginGRPC});

  t.Group({.Handler = "RoutingPluginHandler",
           .Tag = "routingplugins",
           .IdPrefix = "routingplugins",
           .Noun = "routing plugin",
           .Record = &ds::kRoutingPlugin});
  t.Add(GET, c.RoutingPlugins(), "All", {"plugin", "all"}, "List routing plugins", ReturnsList);
  t.Add(POST, c.RoutingPlugins(), "Create", {"plugin", "create"}, "Create a routing plugin", Created,
        Validates{ds::kRoutingPlugin}, ReturnsRecord);
  t.Add(GET, c.RoutingPlugins(id), "Read", {"plugin", "read"}, "Read a routing plugin", ReturnsRecord);
  t.Add(DELETE, c.RoutingPlugins(id), "Delete", {"plugin", "delete"}, "Delete a routing plugin", Empty);
  t.Add(PUT, c.RoutingPlugins(id), "Update", {"plugin", "update"}, "Update a routing plugin", Empty,
        Validates{ds::kRoutingPlugin});

  t.Group({.Handler = "ExternalRouteHandler",
           .Tag = "ExternalRoutes",
           .IdPrefix = "externalroutes",
           .Noun = "external route",
           .Record = &ds::kExternalRoute});
  t.Add(GET, c.ExternalRoutes(), "All", {"externalroute", "all"}, "List external routes", ReturnsList);
  t.Add(POST, c.ExternalRoutes(), "Create", {"externalroute", "create"}, "Create an external route", Created,
        Validates{ds::kExternalRoute}, ReturnsRecord);
  t.Add(GET, c.ExternalRoutes(id), "Read", {"externalroute", "read"}, "Read an external route", ReturnsRecord);
  t.Add(DELETE, c.ExternalRoutes(id), "Delete", {"externalroute", "delete"}, "Delete an external route", Empty);
  t.Add(PUT, c.ExternalRoutes(id), "Update", {"externalroute", "update"}, "Update an external route", Empty,
        Validates{ds::kExternalRoute});

  t.Group({.Handler = "TagRouteHandler",
           .Tag = "TagRoutes",
           .IdPrefix = "tagroutes",
           .Noun = "tag route",
           .Record = &ds::kTagRoute});
  t.Add(GET, c.TagRoutes(), "All", {"tagroute", "all"}, "List tag routes", ReturnsList);
  t.Add(POST, c.TagRoutes(), "Create", {"tagroute", "create"}, "Create a tag route", Created, Validates{ds::kTagRoute},
        ReturnsRecord);
  t.Add(GET, c.TagRoutes(id), "Read", {"tagroute", "read"}, "Read a tag route", ReturnsRecord);
  t.Add(DELETE, c.TagRoutes(id), "Delete", {"tagroute", "delete"}, "Delete a tag route", Empty);
  t.Add(PUT, c.TagRoutes(id), "Update", {"tagroute", "update"}, "Update a tag route", Empty, Validates{ds::kTagRoute});

  t.Group({.Handler = "ASNRouteHandler",
           .Tag = "ASNRoutes",
           .IdPrefix = "asnroutes",
           .Noun = "ASN route",
           .Record = &ds::kASNRoute});
  t.Add(GET, c.ASNRoutes(), "All", {"asnroute", "all"}, "List ASN routes", LongWait, ReturnsList);
  t.Add(POST, c.ASNRoutes(), "Create", {"asnroute", "create"}, "Create an ASN route", Created, Validates{ds::kASNRoute},
        ReturnsRecord);
  t.Add(GET, c.ASNRoutes(id), "Read", {"asnroute", "read"}, "Read an ASN route", ReturnsRecord);
  t.Add(DELETE, c.ASNRoutes(id), "Delete", {"asnroute", "delete"}, "Delete an ASN route", Empty);
  t.Add(PUT, c.ASNRoutes(id), "Update", {"asnroute", "update"}, "Update an ASN route", Empty, Validates{ds::kASNRoute});

  t.Group({.Handler = "CIDRRouteHandler",
           .Tag = "CIDRRoutes",
           .IdPrefix = "cidrroutes",
           .Noun = "CIDR route",
           .Record = &ds::kCIDRRoute});
  t.Add(GET, c.CIDRRoutes(), "All", {"cidrroute", "all"}, "List CIDR routes", LongWait, ReturnsList);
  t.Add(POST, c.CIDRRoutes(), "Create", {"cidrroute", "create"}, "Create a CIDR route", Created,
        Validates{ds::kCIDRRoute}, ReturnsRecord);
  t.Add(GET, c.CIDRRoutes(id), "Read", {"cidrroute", "read"}, "Read a CIDR route", ReturnsRecord);
  t.Add(DELETE, c.CIDRRoutes(id), "Delete", {"cidrroute", "delete"}, "Delete a CIDR route", Empty);
  t.Add(PUT, c.CIDRRoutes(id), "Update", {"cidrroute", "update"}, "Update a CIDR route", Empty,
        Validates{ds::kCIDRRoute});

  t.Group({.Handler = "RegExpRouteHandler",
           .Tag = "RegExpRoutes",
           .IdPrefix = "regexproutes",
           .Noun = "regular expression route",
           .Record = &ds::kRegExpRoute});
  t.Add(GET, c.RegExpRoutes(), "All", {"regexproute", "all"}, "List regular expression routes", ReturnsList);
  t.Add(POST, c.RegExpRoutes(), "Create", {"regexproute", "create"}, "Create a regular expression route", Created,
        Validates{ds::kRegExpRoute}, ReturnsRecord);
  t.Add(GET, c.RegExpRoutes(id), "Read", {"regexproute", "read"}, "Read a regular expression route", ReturnsRecord);
  t.Add(DELETE, c.RegExpRoutes(id), "Delete", {"regexproute", "delete"}, "Delete a regular expression route", Empty);
  t.Add(PUT, c.RegExpRoutes(id), "Update", {"regexproute", "update"}, "Update a regular expression route", Empty,
        Validates{ds::kRegExpRoute});

  t.Group({.Handler = "RejectRouteHandler",
           .Tag = "RejectRoutes",
           .IdPrefix = "rejectroutes",
           .Noun = "reject route",
           .Record = &ds::kRejectRoute});
  t.Add(GET, c.RejectRoutes(), "All", {"rejectroute", "all"}, "List reject routes", ReturnsList);
  t.Add(POST, c.RejectRoutes(), "Create", {"rejectroute", "create"}, "Create a reject route", Created,
        Validates{ds::kRejectRoute}, ReturnsRecord);
  t.Add(GET, c.RejectRoutes(id), "Read", {"rejectroute", "read"}, "Read a reject route", ReturnsRecord);
  t.Add(DELETE, c.RejectRoutes(id), "Delete", {"rejectroute", "delete"}, "Delete a reject route", Empty);
  t.Add(PUT, c.RejectRoutes(id), "Update", {"rejectroute", "update"}, "Update a reject route", Empty,
        Validates{ds::kRejectRoute});

  t.Group({.Handler = "GeolocationRouteHandler",
           .Tag = "GeolocationRoutes",
           .IdPrefix = "geolocationroutes",
           .Noun = "geolocation route",
           .Record = &ds::kGeolocationRoute});
  t.Add(GET, c.GeolocationRoutesLookup(), "Lookup", {"geolocationroute", "lookup"}, "Look up a location");
  t.Add(GET, c.GeolocationRoutesSuggestions(), "Suggestions", {"geolocationroute", "suggestions"}, "Suggest locations");
  t.Add(GET, c.GeolocationRoutes(), "All", {"geolocationroute", "all"}, "List geolocation routes", LongWait,
        ReturnsList);
  t.Add(POST, c.GeolocationRoutes(), "Create", {"geolocationroute", "create"}, "Create a geolocation route", Created,
        Validates{ds::kGeolocationRoute}, ReturnsRecord);
  t.Add(GET, c.GeolocationRoutes(id), "Read", {"geolocationroute", "read"}, "Read a geolocation route", ReturnsRecord);
  t.Add(DELETE, c.GeolocationRoutes(id), "Delete", {"geolocationroute", "delete"}, "Delete a geolocation route", Empty);
  t.Add(PUT, c.GeolocationRoutes(id), "Update", {"geolocationroute", "update"}, "Update a geolocation route", Empty,
        Validates{ds::kGeolocationRoute});

  t.Group(
      {.Handler = "DomainHandler", .Tag = "Domains", .IdPrefix = "domains", .Noun = "domain", .Record = &ds::kDomain});
  t.Add(GET, c.DomainsStats(), "Stats", {"domain", "tolmerestat"}, "Read the domains' statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.DomainsStats("", aggr), "Stats", {"domain", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.Domains(), "All", {"domain", "all"}, "List domains", ReturnsList);
  t.Add(POST, c.Domains(), "Create", {"domain", "create"}, "Create a domain", Created, Validates{ds::kDomain},
        ReturnsRecord);
  t.Add(GET, c.Domains(id), "Read", {"domain", "read"}, "Read a domain", ReturnsRecord);
  t.Add(DELETE, c.Domains(id), "Delete", {"domain", "delete"}, "Delete a domain", Empty);
  t.Add(PUT, c.Domains(id), "Update", {"domain", "update"}, "Update a domain", Empty, Validates{ds::kDomain});
  t.Add(GET, c.DomainsStats(id), "DomainStats", {"domain", "tolmerestat"}, "Read a domain's statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.DomainsStats(id, aggr), "DomainStats", {"domain", "tolmerestat"}, Undocumented, LongWait);

  t.Group({.Handler = "InvalidationHandler",
           .Tag = "Invalidation",
           .IdPrefix = "invalidations",
           .Noun = "invalidation",
           .Record = &ds::kInvalidation});
  t.Add(POST, c.InvalidationsBasic(), "Basic", kServedByGateway, "Invalidate content on every agent of a domain",
        AuthMode::purge, ParsedBody{ds::kBasicInvalidationRequest}, MultiStatus, EndpointKind::basicInvalidation);
  t.Add(POST, c.Invalidations(), "Create", {"invalidation", "create"}, "Create an invalidation", Created,
        Validates{ds::kInvalidation}, ReturnsRecord);
  t.Add(GET, c.Invalidations(), "All", {"invalidation", "all"}, "List invalidations", ReturnsList);
  t.Add(DELETE, c.Invalidations(), "DeleteAll", {"invalidation", "deleteall"}, "Delete all invalidations");
  t.Add(GET, c.Invalidations(id), "Read", {"invalidation", "read"}, "Read an invalidation", ReturnsRecord);
  t.Add(DELETE, c.Invalidations(id), "Delete", {"invalidation", "delete"}, "Delete an invalidation");
  t.Add(PUT, c.InvalidationsExec(id), "Exec", {"invalidation", "exec"}, "Run an invalidation again");
  t.Add(GET, c.InvalidationErrors(id), "ReadErrors", {"invalidation", "errors"}, "Read an invalidation's errors");
  t.Add(GET, c.InvalidationErrors(id, "grouped"), "ReadErrorsGrouped", {"invalidation", "errorsgrouped"},
        "Read an invalidation's errors, grouped");

  t.Group({.Handler = "FileHandler", .Tag = "Files", .IdPrefix = "files", .Noun = "QRL file", .Record = &ds::kFile});
  t.Add(GET, c.Files(), "All", {"file", "all"}, "List QRL files", ReturnsList);
  t.Add(POST, c.Files(), "Create", {"file", "create"}, "Create a QRL file", Created, Validates{ds::kFile},
        ReturnsRecord);
  t.Add(GET, c.Files(id), "Read", {"file", "read"}, "Read a QRL file", ReturnsRecord);
  t.Add(DELETE, c.Files(id), "Delete", {"file", "delete"}, "Delete a QRL file", Empty);
  t.Add(PUT, c.Files(id), "Update", {"file", "update"}, "Update a QRL file", Empty, Validates{ds::kFile});
  t.Add(POST, c.FileVersions(id), "NewVersion", {"file", "newversion"}, "Add a version to a QRL file", Created,
        Validates{ds::kFile});
  t.Add(GET, c.FileVersions(id), "AllVersions", {"file", "allversions"}, Undocumented);
  t.Add(GET, c.FileVersions(id, id2), "AllVersions", {"file", "allversions"}, "Read a QRL file version",
        DocPath{"/files/{id}/versions/{version}"}, kFileVersion);
  t.Add(DELETE, c.FileVersions(id, id2), "DeleteVersion", {"file", "deleteversion"}, "Delete a QRL file version", Empty,
        DocPath{"/files/{id}/versions/{version}"}, kFileVersion);

  t.Group({.Handler = "QRLGroupHandler",
           .Tag = "QRLGroups",
           .IdPrefix = "qrlgroup",
           .Noun = "QRL group",
           .Record = &ds::kQRLGroup});
  t.Add(GET, c.QRLGroupsStats(), "Stats", {"qrlgroup", "tolmerestat"}, "Read the QRL groups' statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.QRLGroupsStats("", aggr), "Stats", {"qrlgroup", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.QRLGroups(), "All", {"qrlgroup", "all"}, "List QRL groups", ReturnsList);
  t.Add(POST, c.QRLGroups(), "Create", {"qrlgroup", "create"}, "Create a QRL group", Created, Validates{ds::kQRLGroup},
        LongWait, ReturnsRecord);
  t.Add(GET, c.QRLGroups(id), "Read", {"qrlgroup", "read"}, "Read a QRL group", ReturnsRecord);
  t.Add(DELETE, c.QRLGroups(id), "Delete", {"qrlgroup", "delete"}, "Delete a QRL group", Empty);
  t.Add(PUT, c.QRLGroups(id), "Update", {"qrlgroup", "update"}, "Update a QRL group", Empty, Validates{ds::kQRLGroup},
        LongWait);
  t.Add(PUT, c.QRLGroupsDeploy(id), "Deploy", {"qrlgroup", "deploy"}, "Deploy a QRL group", DeployBody, QuietWrite,
        LongWait);
  t.Add(GET, c.QRLGroupsDeployStatus(id), "DeployStatus", {"qrlgroup", "deploystatus"},
        "Read a QRL group's deployment status", QuietWrite);
  t.Add(PUT, c.QRLGroupsUndeploy(id), "Undeploy", {"qrlgroup", "undeploy"}, "Undeploy a QRL group", Empty);
  t.Add(PUT, c.QRLGroupsRollback(id), "Rollback", {"qrlgroup", "rollback"},
        "Roll a QRL group back to its previous deployment");
  t.Add(PUT, c.QRLGroupsReload(id), "Reload", {"qrlgroup", "reload"}, "Reload a QRL group on its agents", Empty,
        LongWait);
  t.Add(GET, c.QRLGroupsDeployLogs(id), "AllDeployLogs", {"qrlgroup", "deploylogs"}, "List a QRL group's deploy logs",
        QuietWrite);
  t.Add(GET, c.QRLGroupsDeployLogs(id, id2), "ReadDeployLogs", {"qrlgroup", "deploylogs"}, "Read a deploy log entry",
        QuietWrite, DocPath{"/qrlgroups/{id}/deploylogs/{deployLogID}"}, kDeployLog);
  t.Add(DELETE, c.QRLGroupsDeployLogs(id, id2), "DeleteDeployLogs", {"qrlgroup", "deletedeploylogs"},
        "Delete a deploy log entry", Empty, DocPath{"/qrlgroups/{id}/deploylogs/{deployLogID}"}, kDeployLog);
  t.Add(POST, c.QRLGroupsCompile(), "CompileFiles", {"qrlgroup", "compile"}, "Compile QRL files", DeployBody, LongWait);
  t.Add(PUT, c.QRLGroupsCompile(id), "Compile", {"qrlgroup", "compile"}, "Compile a QRL group", DeployBody, LongWait);
  t.Add(PUT, c.QRLGroupsValidate(id), "Validate", {"qrlgroup", "validate"}, "Validate a QRL group", DeployBody,
        LongWait);
  t.Add(GET, c.QRLGroupsStats(id), "QRLGroupStats", {"qrlgroup", "tolmerestat"}, "Read a QRL group's statistics",
        LongWait, ConsumesNothing);
  t.Add(GET, c.QRLGroupsStats(id, aggr), "QRLGroupStats", {"qrlgroup", "tolmerestat"}, Undocumented, LongWait);
  t.Add(POST, c.QRLGroupsValidateRouting(id), "ValidateRouting", {"qrlgroup", "validaterouting"},
        "Validate a QRL group's routing", LongWait);
  t.Add(GET, c.QRLGroupsAvailableAgents(id), "AvailableAgents", {"qrlgroup", "agents"},
        "List the agents a QRL group can be deployed to");
  t.Add(POST, c.QRLGroupsDomains(id), "AddDomain", {"qrlgroup", "domaintask"}, "Add a domain to a QRL group",
        Validates{ds::kDomain});
  t.Add(POST, c.QRLGroupsRollingUpgrade(id), "CreateRollingUpgrade", {"qrlgroup", "rollingupgrade.create"},
        "Plan a rolling upgrade", Validates{ds::kRollingUpgrade});
  t.Add(GET, c.QRLGroupsRollingUpgrade(id), "ReadRollingUpgrade", {"qrlgroup", "rollingupgrade"},
        "Read the rolling upgrade");
  t.Add(DELETE, c.QRLGroupsRollingUpgrade(id), "DeleteRollingUpgrade", {"qrlgroup", "rollingupgrade.delete"},
        "Cancel the rolling upgrade", Empty);
  t.Add(PUT, c.QRLGroupsRollingUpgrade(id), "ApplyRollingUpgrade", {"qrlgroup", "rollingupgrade.apply"},
        "Apply the rolling upgrade", Empty);
  t.Add(POST, c.QRLGroupsRollingUpgradePause(id), "PauseRollingUpgrade", {"qrlgroup", "rollingupgrade.pause"},
        "Pause the rolling upgrade");
  t.Add(POST, c.QRLGroupsRollingUpgradeResume(id), "ResumeRollingUpgrade", {"qrlgroup", "rollingupgrade.resume"},
        "Resume the rolling upgrade");
  t.Add(POST, c.QRLGroupsRollingUpgradeNext(id), "NextRollingUpgrade", {"qrlgroup", "rollingupgrade.next"},
        "Move the rolling upgrade to its next agent");

  t.Group({.Handler = "StatsHandler", .Tag = "Statistics", .IdPrefix = "stats", .Noun = "statistic"});
  t.Add(GET, c.Stats(), "Stats", {"stats", "read"}, "Read the controller's statistics", LongWait, ConsumesNothing);
  t.Add(DELETE, c.Stats(), "Delete", {"stats", "delete"}, "Reset the controller's statistics");
  t.Add(GET, c.StatsMem(), "MemStats", {"stats", "mem"}, "Read memory statistics", ConsumesNothing);
  t.Add(GET, c.StatsNet(), "NetStats", {"stats", "net"}, "Read network statistics", ConsumesNothing);
  t.Add(GET, c.StatsCPU(), "CPUStats", {"stats", "cpu"}, "Read CPU statistics", ConsumesNothing);
  t.Add(GET, c.StatsDescr(), "StatsDescr", {"stats", "descr"}, "Describe the statistics", ConsumesNothing);
  t.Add(GET, c.Stats(aggr), "Stats", {"stats", "read"}, Undocumented, LongWait);

  t.Group({.Handler = "ConfigHandler",
           .Tag = "Configs",
           .IdPrefix = "configs",
           .Noun = "configuration value",
           .Record = &ds::kConfig});
  t.Add(GET, c.Configs(), "All", {"config", "all"}, "List configuration values", ReturnsList);
  t.Add(PUT, c.Configs(), "Update", {"config", "update"}, "Override configuration values", Empty, ListOf{ds::kConfig});
  t.Add(DELETE, c.Configs(), "Delete", {"config", "delete"}, "Remove configuration overrides", Empty,
        ListOf{ds::kConfig});

  t.Group({.Handler = "ConfigSetHandler",
           .Tag = "ConfigSets",
           .IdPrefix = "configsets",
           .Noun = "configuration set",
           .Record = &ds::kConfigSet});
  t.Add(GET, c.ConfigSetsDefaults(), "Defaults", {"configset", "default"}, "Read the default configuration");
  t.Add(GET, c.ConfigSets(), "All", {"configset", "all"}, "List configuration sets", ReturnsList);
  t.Add(POST, c.ConfigSets(), "Create", {"configset", "create"}, "Create a configuration set", Created,
        Validates{ds::kConfigSet}, ReturnsRecord);
  t.Add(GET, c.ConfigSets(id), "Read", {"configset", "read"}, "Read a configuration set", ReturnsRecord);
  t.Add(DELETE, c.ConfigSets(id), "Delete", {"configset", "delete"}, "Delete a configuration set", Empty);
  t.Add(PUT, c.ConfigSets(id), "Update", {"configset", "update"}, "Update a configuration set", Empty,
        Validates{ds::kConfigSet});

  t.Group({.Handler = "CertificateHandler",
           .Tag = "Certificates",
           .IdPrefix = "certificates",
           .Noun = "certificate",
           .Record = &ds::kCertificateTLS});
  t.Add(GET, c.CertificatesCipherSuites(), "CipherSuites", {"certificate", "ciphersuites"},
        "List the TLS cipher suites");
  t.Add(GET, c.Certificates(), "All", {"certificate", "all"}, "List certificates", ReturnsList);
  t.Add(POST, c.Certificates(), "Create", {"certificate", "create"}, "Create a certificate", Created,
        Validates{ds::kCertificateTLS}, ReturnsRecord);
  t.Add(GET, c.Certificates(id), "Read", {"certificate", "read"}, "Read a certificate", ReturnsRecord);
  t.Add(DELETE, c.Certificates(id), "Delete", {"certificate", "delete"}, "Delete a certificate", Empty);
  t.Add(PUT, c.Certificates(id), "Update", {"certificate", "update"}, "Update a certificate", Empty,
        Validates{ds::kCertificateTLS});
  t.Add(POST, c.CertificatesAcmeRetry(id), "AcmeRetry", {"certificate", "acmeretry"}, "Retry an ACME certificate order",
        Empty);
  t.Add(POST, c.CertificatesAcmeRevoke(id), "AcmeRevoke", {"certificate", "acmerevoke"}, "Revoke an ACME certificate",
        Empty);

  t.Group({.Handler = "ACMEHandler",
           .Tag = "ACME",
           .IdPrefix = "acme",
           .Noun = "ACME account",
           .Record = &ds::kACMEAccount});
  t.Add(GET, c.ACME(), "All", {"acmeaccount", "all"}, "List ACME accounts", ReturnsList);
  t.Add(POST, c.ACME(), "Create", {"acmeaccount", "create"}, "Create an ACME account", Validates{ds::kACMEAccount},
        ReturnsRecord);
  t.Add(POST, c.ACMEDNSRecord(), "DNSRecordLookup", {"acmeaccount", "dnslookup"},
        "Look up the DNS record of an ACME challenge");
  t.Add(GET, c.ACME(id), "Read", {"acmeaccount", "read"}, "Read an ACME account", ReturnsRecord);
  t.Add(PUT, c.ACME(id), "Update", {"acmeaccount", "update"}, "Update an ACME account", Validates{ds::kACMEAccount});
  t.Add(DELETE, c.ACME(id), "Delete", {"acmeaccount", "delete"}, "Delete an ACME account", Empty);
  t.Add(POST, c.ACMEValidate(), "Validate", {"acmeaccount", "validate"}, "Validate an ACME directory URL",
        Validates{ds::kReqAcmeDirectoryURL});

  t.Group({.Handler = "GitRepoHandler",
           .Tag = "GitRepos",
           .IdPrefix = "gitrepos",
           .Noun = "git repository",
           .Record = &ds::kGitRepo});
  t.Add(GET, c.GitRepos(), "All", {"gitrepo", "all"}, "List git repositories", ReturnsList);
  t.Add(POST, c.GitRepos(), "Create", {"gitrepo", "create"}, "Create a git repository", Created,
        Validates{ds::kGitRepo}, ReturnsRecord);
  t.Add(GET, c.GitRepos(id), "Read", {"gitrepo", "read"}, "Read a git repository", ReturnsRecord);
  t.Add(DELETE, c.GitRepos(id), "Delete", {"gitrepo", "delete"}, "Delete a git repository", Empty);
  t.Add(PUT, c.GitRepos(id), "Update", {"gitrepo", "update"}, "Update a git repository", Empty,
        Validates{ds::kGitRepo});

  return std::move(t).Take();
}

}  // namespace

const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = Build();
  return routes;
}

}  // namespace apigw::api
