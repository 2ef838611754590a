/*
 * Builds the gateway's route table as plain data and checks such tables for contradictions.
 * Build() sets a resource group and adds the rows under it; Add fills a Route with the common
 * defaults, lets the row's options overwrite single fields through the Apply overloads, and
 * appends it. The order of calls matters: Group comes before the rows it covers, and Take comes
 * last because it empties the table. Routes() keeps the finished vector for the life of the
 * program. CheckRoutes works on any span of rows, so it can be run on a small table as well as on
 * the full one.
 */
#include "api/route.hpp"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "api/calls.hpp"
#include "helpers/format.hpp"

namespace apigw::api {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a method is added. The empty text after it is reached only by a value outside the enumeration.
// The views refer to string literals and stay valid for good.
std::string_view ToString(HttpMethod m) {
  switch (m) {
    case HttpMethod::GET: return "GET";
    case HttpMethod::POST: return "POST";
    case HttpMethod::PUT: return "PUT";
    case HttpMethod::DELETE: return "DELETE";
  }
  return "";
}

// Walks the rows in table order and returns at the first contradiction, so a table with several
// needs several runs to show them all. Nothing is changed, and an empty table passes. The sets
// below hold views and pointers into the rows, which therefore have to stay in place during the
// call.
Result<> CheckRoutes(std::span<const Route> routes) {
  // Paths are compared as spelled, placeholders included, so "{id}" and "{id:[0-9]+}" count as
  // different paths.
  std::set<std::pair<HttpMethod, std::string_view>> seen;
  // The first row met on each subject, keyed by scope and task; later rows on that subject are
  // compared with it.
  std::map<std::pair<std::string_view, std::string_view>, const Route*> bySubject;
  for (const Route& r : routes) {
    // emplace reports false when the pair is already there. The method is part of the key, so GET
    // and POST on /accounts can stand side by side.
    if (!seen.emplace(r.method, r.path).second)
      return Fail(Errorf("route %s %s is in the table twice", ToString(r.method), r.path));
    // Only the single record is refused here. A list in a group without a record passes, and the
    // table relies on that: ownerships, sessions and API log entries are documented as lists
    // without a named record.
    if (r.doc.returns == ReturnShape::record && r.group.record == nullptr)
      return Fail(
          Errorf("route %s %s returns its group's record, but the group names none", ToString(r.method), r.path));
    // Applies to the list as well as to the single record, since neither can be sent in an empty
    // body.
    if (r.doc.returns != ReturnShape::unnamed && r.success == SuccessShape::empty200)
      return Fail(Errorf("route %s %s answers with an empty body but returns a record", ToString(r.method), r.path));
    // A row counts as forwarded when its operation has a scope. Row() gives the others
    // TimeoutClass::none, so this fails when such a row is also given LongWait or DebugWait.
    if (!r.Forwarded()) {
      if (r.timeout != TimeoutClass::none)
        return Fail(Errorf("route %s %s waits for the core but is not forwarded", ToString(r.method), r.path));
      // Leaves before the checks on the subject. Without this, the basic invalidation row, which
      // has no wait, would fail the next test as a forwarded row.
      continue;
    }
    // Table::Row starts a forwarded row at nats and no option sets none, so this guards tables
    // that are put together in another way.
    if (r.timeout == TimeoutClass::none)
      return Fail(Errorf("route %s %s is forwarded without a wait", ToString(r.method), r.path));
    // fetch's wait belongs to the subject: every row on it must wait alike.
    auto [it, fresh] = bySubject.try_emplace({r.operation.scope, r.operation.task}, &r);
    // When fresh is true this row has just become the reference for its subject and there is
    // nothing to compare. Otherwise the waits must be equal: agent.tolmerestat is used by four
    // rows, and taking LongWait from one of them would make the two classes differ here. The
    // message names both rows, the earlier one first.
    if (!fresh && it->second->timeout != r.timeout)
      return Fail(Errorf("routes %s %s and %s %s share the subject %s.%s but wait differently",
                         ToString(it->second->method), it->second->path, ToString(r.method), r.path, r.operation.scope,
                         r.operation.task));
  }
  // An empty Result is the success value.
  return {};
}

namespace {

// Row options: a row names only what departs from the common route
// (authentication on, no body record, 200 with the relayed body, plain forward,
// write failures logged, nats-timeout, documented under its own path).
constexpr auto NoAuth = AuthMode::off;
// These names are plain enum values. Apply picks its overload by the type of the value, so a row
// can list its options in any order.
constexpr auto Created = SuccessShape::body201;
constexpr auto Empty = SuccessShape::empty200;
constexpr auto MultiStatus = SuccessShape::multiStatus;
// Names the schema for a body that is a single record. Apply stores the address of the referenced
// schema in the row, so it must outlive the table; pass a long-lived object such as ds::kAccount,
// never a temporary.
struct Validates {
  const ds::RecordSchema& record;
};
// Same reference and same lifetime rule as Validates, but the body is a JSON array of such
// records. It is a separate type so that Apply can tell the two apart.
struct ListOf {
  const ds::RecordSchema& record;
};
// For a body that the permission step has already parsed, so it belongs on a row with
// AuthMode::purge; the record says what was parsed.
struct ParsedBody {
  const ds::RecordSchema& record;
};
// An empty type whose single value acts as a flag in a row: it carries no data, and its type alone
// selects the Apply overload. It brings no record, so the row's record stays null.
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
  // A path below the base path, such as "/files/{id}/versions/{version}". The route is still
  // registered under the path from Calls. Like the views in the two structs below, it is stored
  // without copying the characters, so give it a literal.
  std::string_view path;
};
// Wrapped in a type of its own because a bare string would not tell Apply whether it is a path, a
// tag or an operation id.
struct DocTag {
  std::string_view tag;
};
// Replaces the whole operation id, group prefix included: "debug-system" is used as it stands.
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
constexpr auto kReturnsRecord = ReturnShape::record;
// Tells the document that the answer is a paged listing. Unlike kReturnsRecord it is also accepted
// in a group that names no record.
constexpr auto kReturnsList = ReturnShape::list;
// In place of the summary: the row stays out of the API document.
constexpr struct UndocumentedOption {
} Undocumented;

// One overload for each option type, each writing only the fields of its own option. A new option
// needs a type and an overload here, above Table, where the call in Row looks them up. When two
// options in a row write the same field, the one further right wins.
void Apply(Route& r, AuthMode a) { r.auth = a; }
void Apply(Route& r, SuccessShape s) { r.success = s; }
void Apply(Route& r, EndpointKind e) { r.endpoint = e; }
// Sets kind and record together, since a body kind that validates against a record is of no use
// with a null pointer. The address is kept, not a copy of the schema.
void Apply(Route& r, Validates v) { r.body = BodyKind::record, r.record = &v.record; }
void Apply(Route& r, ListOf v) { r.body = BodyKind::listOf, r.record = &v.record; }
void Apply(Route& r, ParsedBody v) { r.body = BodyKind::parsedBody, r.record = &v.record; }
// Leaves record null: the deploy check chooses its record by whether the body is empty, so the row
// has none to name.
void Apply(Route& r, DeployBodyOption) { r.body = BodyKind::deploy; }
void Apply(Route& r, QuietWriteOption) { r.logWriteFailure = false; }
// Replaces the nats wait that Row has set. The wait belongs to the subject, so a row that gets
// this needs it on its sister rows too, or CheckRoutes refuses the table.
void Apply(Route& r, LongWaitOption) { r.timeout = TimeoutClass::compile; }
void Apply(Route& r, DebugWaitOption) { r.timeout = TimeoutClass::debug; }
// From here on the overloads write only to doc, so these options change the API document and not
// how a request is served.
void Apply(Route& r, DocPath d) { r.doc.path = d.path; }
void Apply(Route& r, DocTag d) { r.doc.tag = d.tag; }
void Apply(Route& r, DocOperationId d) { r.doc.operationId = d.id; }
void Apply(Route& r, PathParamDoc p) { r.doc.param = p; }
void Apply(Route& r, ApiKeyAuthOption) { r.doc.apiKeyAuth = true; }
void Apply(Route& r, ConsumesNothingOption) { r.doc.consumesNothing = true; }
// Needs a row that sends a body, and for a single record also a group that names one; CheckRoutes
// tests both, not this function.
void Apply(Route& r, ReturnShape s) { r.doc.returns = s; }

// Collects rows in the order they are added, which is the registration order. It remembers the
// current group and copies it into each row, so a later call of Group does not reach back to rows
// already added.
class Table {
 public:
  // The rows that follow belong to this group.
  void Group(const ResourceGroup& g) { group_ = g; }

  // A documented row: its summary follows the operation. A row without one
  // matches no Add, and an empty one does not compile (DocText).
  template <class... Options>
  void Add(HttpMethod method, std::string path, std::string_view function, CoreOperation op, DocText summary,
           Options... options) {
    // The summary arrives as a DocText, built while compiling, and is stored as a plain view of
    // the literal. The other members of RouteDoc keep their defaults, meaning "as usual", until an
    // option changes them.
    Row(method, std::move(path), function, op, RouteDoc{.documented = true, .summary = summary}, options...);
  }

  // Chosen when the value Undocumented stands in the summary's place. A string literal does not
  // convert to that type, nor the flag to DocText, so the two overloads cannot be confused. The
  // route is registered like the others; it is missing only from the document.
  template <class... Options>
  void Add(HttpMethod method, std::string path, std::string_view function, CoreOperation op, UndocumentedOption,
           Options... options) {
    Row(method, std::move(path), function, op, RouteDoc{}, options...);
  }

  // Can be called only on an rvalue, hence std::move(t).Take(), which makes it visible that the
  // table is used up. The rows are moved out, not copied.
  std::vector<Route> Take() && { return std::move(rows_); }

 private:
  // Does the work for both forms of Add: defaults first, then the options from left to right, then
  // the append. The order cannot change, since defaults written afterwards would erase the
  // options.
  template <class... Options>
  void Row(HttpMethod method, std::string path, std::string_view function, CoreOperation op, RouteDoc doc,
           Options... options) {
    // value() throws std::bad_optional_access when no Group call came before, so a row without a
    // group stops the build of the table at once.
    const ResourceGroup& group = group_.value();
    // The designated initialisers must follow the order of the members in Route. The wait is
    // derived from the operation: {"account", "all"} has a scope and starts at nats, while the
    // empty kServedByGateway gives none. A row without options thus requires authentication, names
    // no body record, answers 200 with the relayed body and logs write failures.
    Route r{
        .method = method,
        .path = std::move(path),
        .auth = AuthMode::on,
        .handler = group.handler,
        .function = function,
        .operation = op,
        .body = BodyKind::none,
        .record = nullptr,
        .success = SuccessShape::body200,
        .endpoint = EndpointKind::forward,
        .timeout = op.scope.empty() ? TimeoutClass::none : TimeoutClass::nats,
        .logWriteFailure = true,
        .group = group,
        .doc = doc,
    };
    (Apply(r, options), ...);
    // The row is complete at this point; the append may move earlier rows to new storage, which is
    // harmless because nothing in the table points at them.
    rows_.push_back(std::move(r));
  }

  // Optional because ResourceGroup has no default constructor: its DocText members demand a text.
  // It is empty until the first Group call.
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
// The name must match the placeholder in the row's DocPath, here {deployLogID}. The registered
// path has {id2} in that place.
constexpr PathParamDoc kDeployLog{"deployLogID", "integer", "id of the deploy log entry"};

// Rows stand in registration order, so moving one changes when it is registered. Most groups
// follow one pattern: All and Create on the plain path, Read, Update and Delete on the path with
// an id. Create usually answers 201 with the record, Update and Delete 200 with an empty body. The
// comments below deal with rows that depart from this.
std::vector<Route> Build() {
  // The version is a placeholder too, so the paths begin with "/api/{apiVersion}/" and a row is
  // not tied to one version.
  const Calls c{.version = "{apiVersion}"};
  // Stands where a caller would pass a real id: c.Accounts(kId) gives
  // /api/{apiVersion}/accounts/{id}. The braces are the router's syntax, and Calls treats them as
  // ordinary text.
  constexpr std::string_view kId = "{id}";
  constexpr std::string_view kId2 = "{id2}";
  constexpr std::string_view kAggr = "{aggr}";
  // Impersonation takes an organisation number only; anything else is 404.
  constexpr std::string_view kDigits = "{id:[0-9]+}";

  // Starts without a group, so the first call on it has to be Group.
  Table t;
  // The group has no record, so its rows leave the answer's schema unnamed. It is the one group
  // that sets listsAuthErrors.
  t.Group({.handler = "AuthHandler", .tag = "Auth", .idPrefix = "auth", .noun = "session", .listsAuthErrors = true});
  // Authentication is off because the caller has no session yet. The OAuth form below goes to the
  // same subject, auth.login, and the endpoint kind is what tells the two apart; both therefore
  // have to wait alike.
  t.Add(POST, c.AuthLogin(), "Login", {"auth", "login"}, "Log in", NoAuth, EndpointKind::login);
  t.Add(POST, c.AuthOAuthToken(), "LoginOAuth", {"auth", "login"}, "Log in with an OAuth 2.0 password grant", NoAuth,
        EndpointKind::loginOAuth, DocPath{"/auth/oauth/token/"}, DocOperationId{"auth-oauth2-token"});
  t.Add(POST, c.AuthLogout(), "Logout", {"auth", "logout"}, "Log out");
  // Runs with authentication off because the endpoint checks the refresh token itself.
  t.Add(POST, c.AuthRefresh(), "Refresh", {"auth", "refresh"}, "Get new tokens with the refresh token", NoAuth,
        EndpointKind::refresh);
  t.Add(GET, c.AuthWhoAmI(), "WhoAmI", {"auth", "whoami"}, "Read the caller's own account and session");
  t.Add(DELETE, c.AuthImpersonateOrgStop(), "ImpersonateOrgStop", {"auth", "impersonateorgstop"},
        "Stop acting for another organisation");
  // The digit pattern is part of the registered path, while the document shows the parameter as an
  // integer. Starting is a POST with an id, stopping is the DELETE above without one.
  t.Add(POST, c.AuthImpersonateOrg(kDigits), "ImpersonateOrgStart", {"auth", "impersonateorgstart"},
        "Act for another organisation",
        PathParamDoc{"id", "integer", "id of the organisation to act for (digits only)"});
  t.Add(POST, c.AuthSelectOrg(), "SelectOrg", {"auth", "selectorg"}, "Switch the session to another organisation",
        Validates{ds::kSelectOrgRequest});
  // The multi-factor rows belong to AuthHandler but use the scope "mfa", so handler and subject
  // need not share a name. Verifying and disabling both validate the same code record.
  t.Add(POST, c.AuthMFASetup(), "SetupMFA", {"mfa", "setup"}, "Start setting up multi-factor authentication");
  t.Add(POST, c.AuthMFAVerify(), "VerifyAndEnableMFA", {"mfa", "verification"},
        "Verify a code and enable multi-factor authentication", Validates{ds::kMFACodeRequest});
  t.Add(POST, c.AuthMFADisable(), "DisableMFA", {"mfa", "disable"}, "Disable multi-factor authentication", Empty,
        Validates{ds::kMFACodeRequest});

  // Names no record for the group and no body record for the row, so neither is described in the
  // document.
  t.Group({.handler = "CommandHandler", .tag = "Command", .idPrefix = "command", .noun = "command"});
  t.Add(POST, c.Command(), "Execute", {"command", "exec"}, "Execute a command");

  t.Group({.handler = "DebugHandler", .tag = "Debug", .idPrefix = "debug", .noun = "debug report"});
  // debug.all is the subject with the 600 second wait. The metrics row below has a subject of its
  // own and can stay with the ordinary wait.
  t.Add(GET, c.Debug(), "Execute", {"debug", "all"}, "Read the controller's debug report", DebugWait,
        DocOperationId{"debug-system"});
  // Listed in the document under the tag "metric" instead of the group's "Debug", with a matching
  // operation id; the handler stays DebugHandler.
  t.Add(GET, c.InternalMetrics(), "Metrics", {"debug", "internalmetrics"}, "Read the controller's internal metrics",
        DocTag{"metric"}, DocOperationId{"metric-internal"});

  // The record named here is what kReturnsRecord and kReturnsList refer to in the rows below. It
  // does not validate bodies, so Create and Update name ds::kAccount again in Validates.
  t.Group({.handler = "AccountHandler",
           .tag = "Accounts",
           .idPrefix = "accounts",
           .noun = "account",
           .record = &ds::kAccount});
  t.Add(GET, c.Accounts(), "All", {"account", "all"}, "List accounts", ApiKeyAuth, kReturnsList);
  // The usual shape of a create row: the body is checked against the record, the answer is 201
  // with the core's bytes, and the document names the group's record for it.
  t.Add(POST, c.Accounts(), "Create", {"account", "create"}, "Create an account", Created, Validates{ds::kAccount},
        kReturnsRecord);
  // Works on the caller's own account, so the path has no id.
  t.Add(GET, c.AccountsAttributes(), "RetrieveAttributes", {"account", "retrieveattributes"},
        "Read the caller's account attributes");
  t.Add(PUT, c.AccountsAttributes(), "StoreAttributes", {"account", "storeattributes"},
        "Store the caller's account attributes");
  t.Add(GET, c.Accounts(kId), "Read", {"account", "read"}, "Read an account", kReturnsRecord);
  // The usual shape of an update row. Because of Empty it must not have kReturnsRecord:
  // CheckRoutes refuses a record in an empty body.
  t.Add(PUT, c.Accounts(kId), "Update", {"account", "update"}, "Update an account", Empty, Validates{ds::kAccount});
  t.Add(DELETE, c.Accounts(kId), "Delete", {"account", "delete"}, "Delete an account", Empty);
  t.Add(PUT, c.AccountsLock(kId), "Lock", {"account", "lock"}, "Lock an account", Empty);
  t.Add(PUT, c.AccountsUnlock(kId), "Unlock", {"account", "unlock"}, "Unlock an account", Empty);
  // The task is written "passwordUpdate" with a capital letter. NATS subjects are case-sensitive,
  // so the spelling has to be kept exactly.
  t.Add(PUT, c.AccountsPassword(kId), "Password", {"account", "passwordUpdate"}, "Change an account's password", Empty);

  // No record is named, yet the row is documented as a list, which CheckRoutes allows.
  t.Group({.handler = "OwnershipHandler", .tag = "Ownerships", .idPrefix = "ownerships", .noun = "ownership"});
  t.Add(GET, c.Ownerships(), "All", {"ownership", "all"}, "List ownerships", kReturnsList);

  t.Group({.handler = "PermHandler", .tag = "Perms", .idPrefix = "perms", .noun = "permission", .record = &ds::kPerm});
  t.Add(GET, c.Perms(), "All", {"perm", "all"}, "List permissions", kReturnsList);
  t.Add(POST, c.Perms(), "Create", {"perm", "create"}, "Create a permission", Created, Validates{ds::kPerm},
        kReturnsRecord);
  t.Add(GET, c.Perms(kId), "Read", {"perm", "read"}, "Read a permission", kReturnsRecord);
  t.Add(PUT, c.Perms(kId), "Update", {"perm", "update"}, "Update a permission", Empty, Validates{ds::kPerm});
  t.Add(DELETE, c.Perms(kId), "Delete", {"perm", "delete"}, "Delete a permission", Empty);
  // A POST that creates nothing: it answers 200 with the relayed body, and the document names no
  // schema for it.
  t.Add(POST, c.PermsRequirements(), "Requirements", {"perm", "requirements"},
        "Read the permissions that operations require");

  t.Group({.handler = "RoleHandler", .tag = "Roles", .idPrefix = "roles", .noun = "role", .record = &ds::kRole});
  // Leaves the returned schema unnamed, although the group has a record, so the document does not
  // describe a template as a role.
  t.Add(GET, c.RolesTemplates(), "Templates", {"role", "templates"}, "List the role templates");
  t.Add(GET, c.Roles(), "All", {"role", "all"}, "List roles", kReturnsList);
  t.Add(POST, c.Roles(), "Create", {"role", "create"}, "Create a role", Created, Validates{ds::kRole}, kReturnsRecord);
  t.Add(GET, c.Roles(kId), "Read", {"role", "read"}, "Read a role", kReturnsRecord);
  t.Add(PUT, c.Roles(kId), "Update", {"role", "update"}, "Update a role", Empty, Validates{ds::kRole});
  t.Add(DELETE, c.Roles(kId), "Delete", {"role", "delete"}, "Delete a role", Empty);

  t.Group({.handler = "OrgHandler", .tag = "Orgs", .idPrefix = "orgs", .noun = "organisation", .record = &ds::kOrg});
  t.Add(GET, c.Orgs(), "All", {"org", "all"}, "List organisations", kReturnsList);
  t.Add(POST, c.Orgs(), "Create", {"org", "create"}, "Create an organisation", Created, Validates{ds::kOrg},
        kReturnsRecord);
  t.Add(GET, c.Orgs(kId), "Read", {"org", "read"}, "Read an organisation", kReturnsRecord);
  t.Add(PUT, c.Orgs(kId), "Update", {"org", "update"}, "Update an organisation", Empty, Validates{ds::kOrg});
  t.Add(DELETE, c.Orgs(kId), "Delete", {"org", "delete"}, "Delete an organisation", Empty);
  // The body is an account, not an organisation: the path says which organisation, the body which
  // account. Unassigning works the same way.
  t.Add(PUT, c.OrgsAssign(kId), "AssignAccount", {"org", "assign"}, "Add an account to an organisation", Empty,
        Validates{ds::kAccount});
  t.Add(PUT, c.OrgsUnassign(kId), "UnassignAccount", {"org", "unassign"}, "Remove an account from an organisation",
        Empty, Validates{ds::kAccount});
  t.Add(PUT, c.OrgsLock(kId), "Lock", {"org", "lock"}, "Lock an organisation", Empty);
  t.Add(PUT, c.OrgsUnlock(kId), "Unlock", {"org", "unlock"}, "Unlock an organisation", Empty);
  // Function and task have different names here: EnableMFA sends org.requiremfa and DisableMFA
  // sends org.unrequiremfa. AuthHandler has a DisableMFA too, so a function name identifies a row
  // only together with its handler.
  t.Add(POST, c.OrgsEnableMFA(kId), "EnableMFA", {"org", "requiremfa"},
        "Require multi-factor authentication in an organisation", Empty);
  t.Add(POST, c.OrgsDisableMFA(kId), "DisableMFA", {"org", "unrequiremfa"},
        "Stop requiring multi-factor authentication in an organisation", Empty);
  // Authentication is off because this request is itself a step of logging in. The path comes from
  // the same method that builds the callback URL for the identity provider, so the two agree in
  // everything but the version and the id.
  t.Add(GET, c.OrgsCallback(kId), "Callback", {"org", "callback"},
        "Complete a login through the organisation's identity provider", NoAuth, EndpointKind::callback);

  // Follows the usual pattern without departures.
  t.Group(
      {.handler = "IDPHandler", .tag = "IDPs", .idPrefix = "idps", .noun = "identity provider", .record = &ds::kIDP});
  t.Add(GET, c.IDPs(), "All", {"idp", "all"}, "List identity providers", kReturnsList);
  t.Add(POST, c.IDPs(), "Create", {"idp", "create"}, "Create an identity provider", Created, Validates{ds::kIDP},
        kReturnsRecord);
  t.Add(GET, c.IDPs(kId), "Read", {"idp", "read"}, "Read an identity provider", kReturnsRecord);
  t.Add(PUT, c.IDPs(kId), "Update", {"idp", "update"}, "Update an identity provider", Empty, Validates{ds::kIDP});
  t.Add(DELETE, c.IDPs(kId), "Delete", {"idp", "delete"}, "Delete an identity provider", Empty);

  // The scope in the subject is the singular "privatetoken", while the tag and the id prefix of
  // the document use the plural.
  t.Group({.handler = "PrivateTokenHandler",
           .tag = "PrivateTokens",
           .idPrefix = "privatetokens",
           .noun = "private token",
           .record = &ds::kPrivateToken});
  t.Add(GET, c.PrivateTokens(), "All", {"privatetoken", "all"}, "List private tokens", kReturnsList);
  t.Add(POST, c.PrivateTokens(), "Create", {"privatetoken", "create"}, "Create a private token", Created,
        Validates{ds::kPrivateToken}, kReturnsRecord);
  t.Add(GET, c.PrivateTokens(kId), "Read", {"privatetoken", "read"}, "Read a private token", kReturnsRecord);
  // Goes to privatetoken.create, the same subject as the Create row. The two must therefore wait
  // alike, but they can answer differently: 201 with the record there, 200 with an empty body
  // here.
  t.Add(PUT, c.PrivateTokens(kId), "Update", {"privatetoken", "create"}, "Update a private token", Empty,
        Validates{ds::kPrivateToken});
  t.Add(DELETE, c.PrivateTokens(kId), "Delete", {"privatetoken", "delete"}, "Delete a private token", Empty);

  t.Group({.handler = "SharedTokenHandler",
           .tag = "SharedTokens",
           .idPrefix = "sharedtokens",
           .noun = "shared token",
           .record = &ds::kSharedToken});
  t.Add(GET, c.SharedTokens(), "All", {"sharedtoken", "all"}, "List shared tokens", kReturnsList);
  t.Add(POST, c.SharedTokens(), "Create", {"sharedtoken", "create"}, "Create a shared token", Created,
        Validates{ds::kSharedToken}, kReturnsRecord);
  // A PUT on the path without an id. The core's answer is relayed instead of an empty body, and
  // the document leaves its schema unnamed.
  t.Add(PUT, c.SharedTokens(), "Use", {"sharedtoken", "use"}, "Use a shared token", Validates{ds::kSharedToken});
  t.Add(GET, c.SharedTokens(kId), "Read", {"sharedtoken", "read"}, "Read a shared token", kReturnsRecord);
  // Shares sharedtoken.create with the Create row, so a longer wait on one row needs the same on
  // the other.
  t.Add(PUT, c.SharedTokens(kId), "Update", {"sharedtoken", "create"}, "Update a shared token", Empty,
        Validates{ds::kSharedToken});
  t.Add(DELETE, c.SharedTokens(kId), "Delete", {"sharedtoken", "delete"}, "Delete a shared token", Empty);

  t.Group({.handler = "SessionHandler", .tag = "Sessions", .idPrefix = "sessions", .noun = "session"});
  t.Add(POST, c.Sessions(), "CreateCustom", {"session", "custom"}, "Create a custom session");
  t.Add(GET, c.Sessions(), "All", {"session", "all"}, "List sessions", kReturnsList);
  // Has no kReturnsRecord because the group names no record; adding it would make CheckRoutes
  // fail.
  t.Add(GET, c.Sessions(kId), "Read", {"session", "read"}, "Read a session");
  t.Add(DELETE, c.Sessions(kId), "Delete", {"session", "delete"}, "Delete a session", Empty);
  // Authentication is off. The registered path is a fixed one, but the document shows it as
  // /sessions/{id} with a string parameter, so DocPath and the parameter text have to be changed
  // together.
  t.Add(POST, c.SessionsState(), "StateRequest", {"session", "create"}, "Request a session state", NoAuth,
        DocPath{"/sessions/{id}"}, PathParamDoc{"id", "string", "\"state\": asks the core for a session state"});

  t.Group({.handler = "APILogHandler", .tag = "APILog", .idPrefix = "apilog", .noun = "API log entry"});
  // The task is "log", although the function is All as in other groups.
  t.Add(GET, c.APILogs(), "All", {"apilog", "log"}, "List API log entries", kReturnsList);

  t.Group({.handler = "AgentHandler", .tag = "Agents", .idPrefix = "agents", .noun = "agent", .record = &ds::kAgent});
  // One subject, agent.tolmerestat, serves four rows: for the fleet or one agent, each with and
  // without aggr. All four carry LongWait, as CheckRoutes demands.
  t.Add(GET, c.AgentsStats(), "Stats", {"agent", "tolmerestat"}, "Read the agents' statistics", LongWait,
        ConsumesNothing);
  // The first argument is "" so that the id drops out and only the aggr segment remains. It is
  // registered for callers but kept out of the document.
  t.Add(GET, c.AgentsStats("", kAggr), "Stats", {"agent", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.Agents(kId), "Read", {"agent", "read"}, "Read an agent", kReturnsRecord);
  t.Add(DELETE, c.Agents(kId), "Delete", {"agent", "delete"}, "Delete an agent", Empty);
  t.Add(GET, c.Agents(), "All", {"agent", "all"}, "List agents", kReturnsList);
  t.Add(GET, c.AgentsDebug(kId), "Debug", {"agent", "debug"}, "Read an agent's debug information");
  t.Add(GET, c.AgentsFeatures(kId), "Features", {"agent", "features"}, "Read an agent's features");
  // CPU, memory and network each have a subject of their own, so they keep the ordinary wait and
  // do not need the LongWait of the general statistics.
  t.Add(GET, c.AgentsCPUStats(kId), "AgentCPUStats", {"agent", "cpu"}, "Read an agent's CPU statistics",
        ConsumesNothing);
  t.Add(GET, c.AgentsMemStats(kId), "AgentMemStats", {"agent", "mem"}, "Read an agent's memory statistics",
        ConsumesNothing);
  t.Add(GET, c.AgentsNetStats(kId), "AgentNetStats", {"agent", "net"}, "Read an agent's network statistics",
        ConsumesNothing);
  t.Add(POST, c.AgentsTransfer(kId), "AgentTransfer", {"agent", "transfer"},
        "Transfer an agent to another organisation");
  t.Add(GET, c.AgentsStats(kId), "AgentStats", {"agent", "tolmerestat"}, "Read an agent's statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.AgentsStats(kId, kAggr), "AgentStats", {"agent", "tolmerestat"}, Undocumented, LongWait);
  // Resuming and stopping have no id in the path, so the path alone does not say which agents are
  // meant.
  t.Add(PUT, c.AgentsRoutingResume(), "AgentResumeRouting", {"agent", "agentresumerouting"},
        "Resume routing to agents");
  t.Add(PUT, c.AgentsRoutingStop(), "AgentStopRouting", {"agent", "agentstoprouting"}, "Stop routing to agents");
  // The body is checked as a certificate record, not as an agent; the path names the agent.
  t.Add(PUT, c.AgentsCertificate(kId), "AssignAgentCertificate", {"agent", "certificate"},
        "Assign a certificate to an agent", Empty, Validates{ds::kCertificateTLS});
  // A PUT on the agent's own path adds a tag: the body is checked against ds::kTag and goes to
  // agent.create. There is no general update row for agents.
  t.Add(PUT, c.Agents(kId), "AddAgentTag", {"agent", "create"}, "Add a tag to an agent", Empty, Validates{ds::kTag});

  // Laid out much like the agents: four statistics rows on one subject with LongWait, and separate
  // subjects for CPU, memory and network.
  t.Group(
      {.handler = "RouterHandler", .tag = "Routers", .idPrefix = "routers", .noun = "router", .record = &ds::kRouter});
  t.Add(GET, c.RoutersStats(), "Stats", {"router", "tolmerestat"}, "Read the routers' statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.RoutersStats("", kAggr), "Stats", {"router", "tolmerestat"}, Undocumented, LongWait);
  // A fixed path beside the path with an id; it reads addresses across the routers and names no
  // schema.
  t.Add(GET, c.RoutersIPs(), "RouterAddresses", {"router", "ips"}, "List the routers' addresses");
  t.Add(GET, c.Routers(kId), "Read", {"router", "read"}, "Read a router", kReturnsRecord);
  t.Add(DELETE, c.Routers(kId), "Delete", {"router", "delete"}, "Delete a router", Empty);
  t.Add(GET, c.Routers(), "All", {"router", "all"}, "List routers", kReturnsList);
  t.Add(GET, c.RoutersDebug(kId), "Debug", {"router", "debug"}, "Read a router's debug information");
  t.Add(GET, c.RoutersCPUStats(kId), "RouterCPUStats", {"router", "cpu"}, "Read a router's CPU statistics",
        ConsumesNothing);
  t.Add(GET, c.RoutersMemStats(kId), "RouterMemStats", {"router", "mem"}, "Read a router's memory statistics",
        ConsumesNothing);
  t.Add(GET, c.RoutersNetStats(kId), "RouterNetStats", {"router", "net"}, "Read a router's network statistics",
        ConsumesNothing);
  t.Add(PUT, c.RoutersCertificate(kId), "AssignRouterCertificate", {"router", "certificate"},
        "Assign a certificate to a router", Empty, Validates{ds::kCertificateTLS});
  // As with agents, the body is a tag and the subject is router.create, not an update of the
  // router itself.
  t.Add(PUT, c.Routers(kId), "AddRouterTag", {"router", "create"}, "Add a tag to a router", Empty, Validates{ds::kTag});
  t.Add(POST, c.RoutersTransfer(kId), "RouterTransfer", {"router", "transfer"},
        "Transfer a router to another organisation");
  t.Add(GET, c.RoutersStats(kId), "RouterStats", {"router", "tolmerestat"}, "Read a router's statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.RoutersStats(kId, kAggr), "RouterStats", {"router", "tolmerestat"}, Undocumented, LongWait);
  // Validates a trace request but creates nothing, so the answer stays at 200 with the relayed
  // result.
  t.Add(POST, c.RoutersTrace(), "Trace", {"router", "trace"}, "Trace a routing decision", Validates{ds::kRouterTrace});

  // Combines the usual pattern with the four statistics rows on tag.tolmerestat, which need
  // LongWait together.
  t.Group({.handler = "TagHandler", .tag = "Tags", .idPrefix = "tags", .noun = "tag", .record = &ds::kTag});
  t.Add(GET, c.TagsStats(), "Stats", {"tag", "tolmerestat"}, "Read the tags' statistics", LongWait, ConsumesNothing);
  t.Add(GET, c.TagsStats("", kAggr), "Stats", {"tag", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.Tags(), "All", {"tag", "all"}, "List tags", kReturnsList);
  t.Add(POST, c.Tags(), "Create", {"tag", "create"}, "Create a tag", Created, Validates{ds::kTag}, kReturnsRecord);
  t.Add(GET, c.Tags(kId), "Read", {"tag", "read"}, "Read a tag", kReturnsRecord);
  t.Add(DELETE, c.Tags(kId), "Delete", {"tag", "delete"}, "Delete a tag", Empty);
  t.Add(PUT, c.Tags(kId), "Update", {"tag", "update"}, "Update a tag", Empty, Validates{ds::kTag});
  t.Add(GET, c.TagsStats(kId), "TagStats", {"tag", "tolmerestat"}, "Read a tag's statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.TagsStats(kId, kAggr), "TagStats", {"tag", "tolmerestat"}, Undocumented, LongWait);

  // The noun appears in the document's parameter text, here "id of the routing rule set".
  t.Group({.handler = "RoutingRuleHandler",
           .tag = "RoutingRules",
           .idPrefix = "routingrules",
           .noun = "routing rule set",
           .record = &ds::kRoutingRules});
  t.Add(GET, c.RoutingRules(), "All", {"routingrule", "all"}, "List routing rule sets", kReturnsList);
  t.Add(POST, c.RoutingRules(), "Create", {"routingrule", "create"}, "Create a routing rule set", Created,
        Validates{ds::kRoutingRules}, kReturnsRecord);
  t.Add(GET, c.RoutingRules(kId), "Read", {"routingrule", "read"}, "Read a routing rule set", kReturnsRecord);
  t.Add(DELETE, c.RoutingRules(kId), "Delete", {"routingrule", "delete"}, "Delete a routing rule set", Empty);
  t.Add(PUT, c.RoutingRules(kId), "Update", {"routingrule", "update"}, "Update a routing rule set", Empty,
        Validates{ds::kRoutingRules});

  // The tag is in lower case here, unlike most groups. It is the text the document uses, so
  // changing it renames the section.
  t.Group({.handler = "PluginGRPCHandler",
           .tag = "plugingrpcs",
           .idPrefix = "plugingrpcs",
           .noun = "gRPC plugin",
           .record = &ds::kPluginGRPC});
  t.Add(GET, c.PluginGRPCs(), "All", {"plugingrpc", "all"}, "List gRPC plugins", kReturnsList);
  t.Add(POST, c.PluginGRPCs(), "Create", {"plugingrpc", "create"}, "Create a gRPC plugin", Created,
        Validates{ds::kPluginGRPC}, kReturnsRecord);
  t.Add(GET, c.PluginGRPCs(kId), "Read", {"plugingrpc", "read"}, "Read a gRPC plugin", kReturnsRecord);
  t.Add(DELETE, c.PluginGRPCs(kId), "Delete", {"plugingrpc", "delete"}, "Delete a gRPC plugin", Empty);
  t.Add(PUT, c.PluginGRPCs(kId), "Update", {"plugingrpc", "update"}, "Update a gRPC plugin", Empty,
        Validates{ds::kPluginGRPC});

  // The scope is plain "plugin", not "routingplugin", so the subjects cannot be worked out from
  // the path or the tag.
  t.Group({.handler = "RoutingPluginHandler",
           .tag = "routingplugins",
           .idPrefix = "routingplugins",
           .noun = "routing plugin",
           .record = &ds::kRoutingPlugin});
  t.Add(GET, c.RoutingPlugins(), "All", {"plugin", "all"}, "List routing plugins", kReturnsList);
  t.Add(POST, c.RoutingPlugins(), "Create", {"plugin", "create"}, "Create a routing plugin", Created,
        Validates{ds::kRoutingPlugin}, kReturnsRecord);
  t.Add(GET, c.RoutingPlugins(kId), "Read", {"plugin", "read"}, "Read a routing plugin", kReturnsRecord);
  t.Add(DELETE, c.RoutingPlugins(kId), "Delete", {"plugin", "delete"}, "Delete a routing plugin", Empty);
  t.Add(PUT, c.RoutingPlugins(kId), "Update", {"plugin", "update"}, "Update a routing plugin", Empty,
        Validates{ds::kRoutingPlugin});

  // Starts a run of route kinds with the same five rows each. Each kind has its own scope and
  // record, and both have to be changed when a block is copied.
  t.Group({.handler = "ExternalRouteHandler",
           .tag = "ExternalRoutes",
           .idPrefix = "externalroutes",
           .noun = "external route",
           .record = &ds::kExternalRoute});
  t.Add(GET, c.ExternalRoutes(), "All", {"externalroute", "all"}, "List external routes", kReturnsList);
  t.Add(POST, c.ExternalRoutes(), "Create", {"externalroute", "create"}, "Create an external route", Created,
        Validates{ds::kExternalRoute}, kReturnsRecord);
  t.Add(GET, c.ExternalRoutes(kId), "Read", {"externalroute", "read"}, "Read an external route", kReturnsRecord);
  t.Add(DELETE, c.ExternalRoutes(kId), "Delete", {"externalroute", "delete"}, "Delete an external route", Empty);
  t.Add(PUT, c.ExternalRoutes(kId), "Update", {"externalroute", "update"}, "Update an external route", Empty,
        Validates{ds::kExternalRoute});

  t.Group({.handler = "TagRouteHandler",
           .tag = "TagRoutes",
           .idPrefix = "tagroutes",
           .noun = "tag route",
           .record = &ds::kTagRoute});
  t.Add(GET, c.TagRoutes(), "All", {"tagroute", "all"}, "List tag routes", kReturnsList);
  t.Add(POST, c.TagRoutes(), "Create", {"tagroute", "create"}, "Create a tag route", Created, Validates{ds::kTagRoute},
        kReturnsRecord);
  t.Add(GET, c.TagRoutes(kId), "Read", {"tagroute", "read"}, "Read a tag route", kReturnsRecord);
  t.Add(DELETE, c.TagRoutes(kId), "Delete", {"tagroute", "delete"}, "Delete a tag route", Empty);
  t.Add(PUT, c.TagRoutes(kId), "Update", {"tagroute", "update"}, "Update a tag route", Empty, Validates{ds::kTagRoute});

  t.Group({.handler = "ASNRouteHandler",
           .tag = "ASNRoutes",
           .idPrefix = "asnroutes",
           .noun = "ASN route",
           .record = &ds::kASNRoute});
  // Only the listing waits longer. Its subject, asnroute.all, is not shared with the other rows of
  // the group, so they can keep the ordinary wait.
  t.Add(GET, c.ASNRoutes(), "All", {"asnroute", "all"}, "List ASN routes", LongWait, kReturnsList);
  t.Add(POST, c.ASNRoutes(), "Create", {"asnroute", "create"}, "Create an ASN route", Created, Validates{ds::kASNRoute},
        kReturnsRecord);
  t.Add(GET, c.ASNRoutes(kId), "Read", {"asnroute", "read"}, "Read an ASN route", kReturnsRecord);
  t.Add(DELETE, c.ASNRoutes(kId), "Delete", {"asnroute", "delete"}, "Delete an ASN route", Empty);
  t.Add(PUT, c.ASNRoutes(kId), "Update", {"asnroute", "update"}, "Update an ASN route", Empty,
        Validates{ds::kASNRoute});

  t.Group({.handler = "CIDRRouteHandler",
           .tag = "CIDRRoutes",
           .idPrefix = "cidrroutes",
           .noun = "CIDR route",
           .record = &ds::kCIDRRoute});
  // Waits for compile-timeout like the ASN listing, again on a subject that no other row uses.
  t.Add(GET, c.CIDRRoutes(), "All", {"cidrroute", "all"}, "List CIDR routes", LongWait, kReturnsList);
  t.Add(POST, c.CIDRRoutes(), "Create", {"cidrroute", "create"}, "Create a CIDR route", Created,
        Validates{ds::kCIDRRoute}, kReturnsRecord);
  t.Add(GET, c.CIDRRoutes(kId), "Read", {"cidrroute", "read"}, "Read a CIDR route", kReturnsRecord);
  t.Add(DELETE, c.CIDRRoutes(kId), "Delete", {"cidrroute", "delete"}, "Delete a CIDR route", Empty);
  t.Add(PUT, c.CIDRRoutes(kId), "Update", {"cidrroute", "update"}, "Update a CIDR route", Empty,
        Validates{ds::kCIDRRoute});

  t.Group({.handler = "RegExpRouteHandler",
           .tag = "RegExpRoutes",
           .idPrefix = "regexproutes",
           .noun = "regular expression route",
           .record = &ds::kRegExpRoute});
  // Keeps the ordinary wait, unlike the listings of ASN, CIDR and geolocation routes.
  t.Add(GET, c.RegExpRoutes(), "All", {"regexproute", "all"}, "List regular expression routes", kReturnsList);
  t.Add(POST, c.RegExpRoutes(), "Create", {"regexproute", "create"}, "Create a regular expression route", Created,
        Validates{ds::kRegExpRoute}, kReturnsRecord);
  t.Add(GET, c.RegExpRoutes(kId), "Read", {"regexproute", "read"}, "Read a regular expression route", kReturnsRecord);
  t.Add(DELETE, c.RegExpRoutes(kId), "Delete", {"regexproute", "delete"}, "Delete a regular expression route", Empty);
  t.Add(PUT, c.RegExpRoutes(kId), "Update", {"regexproute", "update"}, "Update a regular expression route", Empty,
        Validates{ds::kRegExpRoute});

  t.Group({.handler = "RejectRouteHandler",
           .tag = "RejectRoutes",
           .idPrefix = "rejectroutes",
           .noun = "reject route",
           .record = &ds::kRejectRoute});
  t.Add(GET, c.RejectRoutes(), "All", {"rejectroute", "all"}, "List reject routes", kReturnsList);
  t.Add(POST, c.RejectRoutes(), "Create", {"rejectroute", "create"}, "Create a reject route", Created,
        Validates{ds::kRejectRoute}, kReturnsRecord);
  t.Add(GET, c.RejectRoutes(kId), "Read", {"rejectroute", "read"}, "Read a reject route", kReturnsRecord);
  t.Add(DELETE, c.RejectRoutes(kId), "Delete", {"rejectroute", "delete"}, "Delete a reject route", Empty);
  t.Add(PUT, c.RejectRoutes(kId), "Update", {"rejectroute", "update"}, "Update a reject route", Empty,
        Validates{ds::kRejectRoute});

  t.Group({.handler = "GeolocationRouteHandler",
           .tag = "GeolocationRoutes",
           .idPrefix = "geolocationroutes",
           .noun = "geolocation route",
           .record = &ds::kGeolocationRoute});
  // Lookup and suggestions have fixed paths and subjects of their own. They return something other
  // than the group's record, so no returned schema is named.
  t.Add(GET, c.GeolocationRoutesLookup(), "Lookup", {"geolocationroute", "lookup"}, "Look up a location");
  t.Add(GET, c.GeolocationRoutesSuggestions(), "Suggestions", {"geolocationroute", "suggestions"}, "Suggest locations");
  // The third route listing that waits for compile-timeout.
  t.Add(GET, c.GeolocationRoutes(), "All", {"geolocationroute", "all"}, "List geolocation routes", LongWait,
        kReturnsList);
  t.Add(POST, c.GeolocationRoutes(), "Create", {"geolocationroute", "create"}, "Create a geolocation route", Created,
        Validates{ds::kGeolocationRoute}, kReturnsRecord);
  t.Add(GET, c.GeolocationRoutes(kId), "Read", {"geolocationroute", "read"}, "Read a geolocation route",
        kReturnsRecord);
  t.Add(DELETE, c.GeolocationRoutes(kId), "Delete", {"geolocationroute", "delete"}, "Delete a geolocation route",
        Empty);
  t.Add(PUT, c.GeolocationRoutes(kId), "Update", {"geolocationroute", "update"}, "Update a geolocation route", Empty,
        Validates{ds::kGeolocationRoute});

  t.Group(
      {.handler = "DomainHandler", .tag = "Domains", .idPrefix = "domains", .noun = "domain", .record = &ds::kDomain});
  // Same arrangement as for agents: four rows on domain.tolmerestat, all with LongWait, the two
  // with aggr left out of the document.
  t.Add(GET, c.DomainsStats(), "Stats", {"domain", "tolmerestat"}, "Read the domains' statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.DomainsStats("", kAggr), "Stats", {"domain", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.Domains(), "All", {"domain", "all"}, "List domains", kReturnsList);
  t.Add(POST, c.Domains(), "Create", {"domain", "create"}, "Create a domain", Created, Validates{ds::kDomain},
        kReturnsRecord);
  t.Add(GET, c.Domains(kId), "Read", {"domain", "read"}, "Read a domain", kReturnsRecord);
  t.Add(DELETE, c.Domains(kId), "Delete", {"domain", "delete"}, "Delete a domain", Empty);
  t.Add(PUT, c.Domains(kId), "Update", {"domain", "update"}, "Update a domain", Empty, Validates{ds::kDomain});
  t.Add(GET, c.DomainsStats(kId), "DomainStats", {"domain", "tolmerestat"}, "Read a domain's statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.DomainsStats(kId, kAggr), "DomainStats", {"domain", "tolmerestat"}, Undocumented, LongWait);

  t.Group({.handler = "InvalidationHandler",
           .tag = "Invalidation",
           .idPrefix = "invalidations",
           .noun = "invalidation",
           .record = &ds::kInvalidation});
  // The one row the gateway answers itself, so its options go together: no core operation and
  // therefore no wait, the purge check that also parses the body, and a status of 200, 207 or 500
  // from the aggregated result. Adding a wait would make CheckRoutes fail.
  t.Add(POST, c.InvalidationsBasic(), "Basic", kServedByGateway, "Invalidate content on every agent of a domain",
        AuthMode::purge, ParsedBody{ds::kBasicInvalidationRequest}, MultiStatus, EndpointKind::basicInvalidation);
  t.Add(POST, c.Invalidations(), "Create", {"invalidation", "create"}, "Create an invalidation", Created,
        Validates{ds::kInvalidation}, kReturnsRecord);
  t.Add(GET, c.Invalidations(), "All", {"invalidation", "all"}, "List invalidations", kReturnsList);
  // Without an id in the path, DELETE applies to all invalidations. Unlike most delete rows, this
  // one and the delete by id below relay the core's answer instead of an empty body.
  t.Add(DELETE, c.Invalidations(), "DeleteAll", {"invalidation", "deleteall"}, "Delete all invalidations");
  t.Add(GET, c.Invalidations(kId), "Read", {"invalidation", "read"}, "Read an invalidation", kReturnsRecord);
  t.Add(DELETE, c.Invalidations(kId), "Delete", {"invalidation", "delete"}, "Delete an invalidation");
  t.Add(PUT, c.InvalidationsExec(kId), "Exec", {"invalidation", "exec"}, "Run an invalidation again");
  t.Add(GET, c.InvalidationErrors(kId), "ReadErrors", {"invalidation", "errors"}, "Read an invalidation's errors");
  // For the path it matters only that the second argument is not empty; any text would give
  // ".../errors-grouped". The task differs from the row above, so the two subjects are
  // independent.
  t.Add(GET, c.InvalidationErrors(kId, "grouped"), "ReadErrorsGrouped", {"invalidation", "errorsgrouped"},
        "Read an invalidation's errors, grouped");

  t.Group({.handler = "FileHandler", .tag = "Files", .idPrefix = "files", .noun = "QRL file", .record = &ds::kFile});
  t.Add(GET, c.Files(), "All", {"file", "all"}, "List QRL files", kReturnsList);
  t.Add(POST, c.Files(), "Create", {"file", "create"}, "Create a QRL file", Created, Validates{ds::kFile},
        kReturnsRecord);
  t.Add(GET, c.Files(kId), "Read", {"file", "read"}, "Read a QRL file", kReturnsRecord);
  t.Add(DELETE, c.Files(kId), "Delete", {"file", "delete"}, "Delete a QRL file", Empty);
  t.Add(PUT, c.Files(kId), "Update", {"file", "update"}, "Update a QRL file", Empty, Validates{ds::kFile});
  // Answers 201 and checks the body as a file, but does not say that the answer is the group's
  // record, so the document names no schema.
  t.Add(POST, c.FileVersions(kId), "NewVersion", {"file", "newversion"}, "Add a version to a QRL file", Created,
        Validates{ds::kFile});
  // Shares function and subject with the next row, which adds the second id. Only the form with a
  // version is documented.
  t.Add(GET, c.FileVersions(kId), "AllVersions", {"file", "allversions"}, Undocumented);
  t.Add(GET, c.FileVersions(kId, kId2), "AllVersions", {"file", "allversions"}, "Read a QRL file version",
        DocPath{"/files/{id}/versions/{version}"}, kFileVersion);
  // Deleting has its own subject, file.deleteversion. The DocPath and kFileVersion go together:
  // the registered {id2} appears in the document as {version}.
  t.Add(DELETE, c.FileVersions(kId, kId2), "DeleteVersion", {"file", "deleteversion"}, "Delete a QRL file version",
        Empty, DocPath{"/files/{id}/versions/{version}"}, kFileVersion);

  // The id prefix is the singular "qrlgroup", while tag and path use the plural, so operation ids
  // begin with "qrlgroup-".
  t.Group({.handler = "QRLGroupHandler",
           .tag = "QRLGroups",
           .idPrefix = "qrlgroup",
           .noun = "QRL group",
           .record = &ds::kQRLGroup});
  t.Add(GET, c.QRLGroupsStats(), "Stats", {"qrlgroup", "tolmerestat"}, "Read the QRL groups' statistics", LongWait,
        ConsumesNothing);
  t.Add(GET, c.QRLGroupsStats("", kAggr), "Stats", {"qrlgroup", "tolmerestat"}, Undocumented, LongWait);
  t.Add(GET, c.QRLGroups(), "All", {"qrlgroup", "all"}, "List QRL groups", kReturnsList);
  // Creating and updating a group wait for compile-timeout. They use separate subjects, so each
  // row needs its own LongWait.
  t.Add(POST, c.QRLGroups(), "Create", {"qrlgroup", "create"}, "Create a QRL group", Created, Validates{ds::kQRLGroup},
        LongWait, kReturnsRecord);
  t.Add(GET, c.QRLGroups(kId), "Read", {"qrlgroup", "read"}, "Read a QRL group", kReturnsRecord);
  t.Add(DELETE, c.QRLGroups(kId), "Delete", {"qrlgroup", "delete"}, "Delete a QRL group", Empty);
  t.Add(PUT, c.QRLGroups(kId), "Update", {"qrlgroup", "update"}, "Update a QRL group", Empty, Validates{ds::kQRLGroup},
        LongWait);
  // DeployBody accepts an empty body, or else one checked as a git reference. The answer is
  // relayed with 200, and a failed write of it is not logged.
  t.Add(PUT, c.QRLGroupsDeploy(kId), "Deploy", {"qrlgroup", "deploy"}, "Deploy a QRL group", DeployBody, QuietWrite,
        LongWait);
  t.Add(GET, c.QRLGroupsDeployStatus(kId), "DeployStatus", {"qrlgroup", "deploystatus"},
        "Read a QRL group's deployment status", QuietWrite);
  // Takes no body, answers with an empty one and keeps the ordinary wait, unlike deploying.
  t.Add(PUT, c.QRLGroupsUndeploy(kId), "Undeploy", {"qrlgroup", "undeploy"}, "Undeploy a QRL group", Empty);
  t.Add(PUT, c.QRLGroupsRollback(kId), "Rollback", {"qrlgroup", "rollback"},
        "Roll a QRL group back to its previous deployment");
  t.Add(PUT, c.QRLGroupsReload(kId), "Reload", {"qrlgroup", "reload"}, "Reload a QRL group on its agents", Empty,
        LongWait);
  t.Add(GET, c.QRLGroupsDeployLogs(kId), "AllDeployLogs", {"qrlgroup", "deploylogs"}, "List a QRL group's deploy logs",
        QuietWrite);
  // Uses the same subject as the list above, qrlgroup.deploylogs, with the second id added to the
  // path. Deleting an entry goes to qrlgroup.deletedeploylogs.
  t.Add(GET, c.QRLGroupsDeployLogs(kId, kId2), "ReadDeployLogs", {"qrlgroup", "deploylogs"}, "Read a deploy log entry",
        QuietWrite, DocPath{"/qrlgroups/{id}/deploylogs/{deployLogID}"}, kDeployLog);
  t.Add(DELETE, c.QRLGroupsDeployLogs(kId, kId2), "DeleteDeployLogs", {"qrlgroup", "deletedeploylogs"},
        "Delete a deploy log entry", Empty, DocPath{"/qrlgroups/{id}/deploylogs/{deployLogID}"}, kDeployLog);
  // Two rows share qrlgroup.compile: a POST without an id for files and a PUT with an id for a
  // whole group. The method and path keep them apart for the router, and both must have LongWait.
  t.Add(POST, c.QRLGroupsCompile(), "CompileFiles", {"qrlgroup", "compile"}, "Compile QRL files", DeployBody, LongWait);
  t.Add(PUT, c.QRLGroupsCompile(kId), "Compile", {"qrlgroup", "compile"}, "Compile a QRL group", DeployBody, LongWait);
  t.Add(PUT, c.QRLGroupsValidate(kId), "Validate", {"qrlgroup", "validate"}, "Validate a QRL group", DeployBody,
        LongWait);
  t.Add(GET, c.QRLGroupsStats(kId), "QRLGroupStats", {"qrlgroup", "tolmerestat"}, "Read a QRL group's statistics",
        LongWait, ConsumesNothing);
  t.Add(GET, c.QRLGroupsStats(kId, kAggr), "QRLGroupStats", {"qrlgroup", "tolmerestat"}, Undocumented, LongWait);
  // Waits as long as the validation above but takes no DeployBody.
  t.Add(POST, c.QRLGroupsValidateRouting(kId), "ValidateRouting", {"qrlgroup", "validaterouting"},
        "Validate a QRL group's routing", LongWait);
  t.Add(GET, c.QRLGroupsAvailableAgents(kId), "AvailableAgents", {"qrlgroup", "agents"},
        "List the agents a QRL group can be deployed to");
  t.Add(POST, c.QRLGroupsDomains(kId), "AddDomain", {"qrlgroup", "domaintask"}, "Add a domain to a QRL group",
        Validates{ds::kDomain});
  // The task contains a dot, so the subject becomes v1.kernos.qrlgroup.rollingupgrade.create, one
  // level deeper than usual. CheckRoutes compares the task as a whole text, so this and
  // "rollingupgrade" are separate subjects.
  t.Add(POST, c.QRLGroupsRollingUpgrade(kId), "CreateRollingUpgrade", {"qrlgroup", "rollingupgrade.create"},
        "Plan a rolling upgrade", Validates{ds::kRollingUpgrade});
  t.Add(GET, c.QRLGroupsRollingUpgrade(kId), "ReadRollingUpgrade", {"qrlgroup", "rollingupgrade"},
        "Read the rolling upgrade");
  // Deleting and applying answer with an empty body, whereas pause, resume and next relay what the
  // core says.
  t.Add(DELETE, c.QRLGroupsRollingUpgrade(kId), "DeleteRollingUpgrade", {"qrlgroup", "rollingupgrade.delete"},
        "Cancel the rolling upgrade", Empty);
  t.Add(PUT, c.QRLGroupsRollingUpgrade(kId), "ApplyRollingUpgrade", {"qrlgroup", "rollingupgrade.apply"},
        "Apply the rolling upgrade", Empty);
  t.Add(POST, c.QRLGroupsRollingUpgradePause(kId), "PauseRollingUpgrade", {"qrlgroup", "rollingupgrade.pause"},
        "Pause the rolling upgrade");
  t.Add(POST, c.QRLGroupsRollingUpgradeResume(kId), "ResumeRollingUpgrade", {"qrlgroup", "rollingupgrade.resume"},
        "Resume the rolling upgrade");
  t.Add(POST, c.QRLGroupsRollingUpgradeNext(kId), "NextRollingUpgrade", {"qrlgroup", "rollingupgrade.next"},
        "Move the rolling upgrade to its next agent");

  t.Group({.handler = "StatsHandler", .tag = "Statistics", .idPrefix = "stats", .noun = "statistic"});
  // Shares stats.read with the last row of the group, which adds aggr and is left out of the
  // document; both need LongWait.
  t.Add(GET, c.Stats(), "Stats", {"stats", "read"}, "Read the controller's statistics", LongWait, ConsumesNothing);
  t.Add(DELETE, c.Stats(), "Delete", {"stats", "delete"}, "Reset the controller's statistics");
  // Memory, network, CPU and description have subjects of their own and keep the ordinary wait.
  t.Add(GET, c.StatsMem(), "MemStats", {"stats", "mem"}, "Read memory statistics", ConsumesNothing);
  t.Add(GET, c.StatsNet(), "NetStats", {"stats", "net"}, "Read network statistics", ConsumesNothing);
  t.Add(GET, c.StatsCPU(), "CPUStats", {"stats", "cpu"}, "Read CPU statistics", ConsumesNothing);
  t.Add(GET, c.StatsDescr(), "StatsDescr", {"stats", "descr"}, "Describe the statistics", ConsumesNothing);
  t.Add(GET, c.Stats(kAggr), "Stats", {"stats", "read"}, Undocumented, LongWait);

  t.Group({.handler = "ConfigHandler",
           .tag = "Configs",
           .idPrefix = "configs",
           .noun = "configuration value",
           .record = &ds::kConfig});
  t.Add(GET, c.Configs(), "All", {"config", "all"}, "List configuration values", kReturnsList);
  // The body is a JSON array of configuration values, so several can be set in one request. The
  // path has no id.
  t.Add(PUT, c.Configs(), "Update", {"config", "update"}, "Override configuration values", Empty, ListOf{ds::kConfig});
  // A DELETE that does take a body: the array says which overrides to remove.
  t.Add(DELETE, c.Configs(), "Delete", {"config", "delete"}, "Remove configuration overrides", Empty,
        ListOf{ds::kConfig});

  t.Group({.handler = "ConfigSetHandler",
           .tag = "ConfigSets",
           .idPrefix = "configsets",
           .noun = "configuration set",
           .record = &ds::kConfigSet});
  // The task is the singular "default", while the function and the method in Calls say Defaults.
  t.Add(GET, c.ConfigSetsDefaults(), "Defaults", {"configset", "default"}, "Read the default configuration");
  t.Add(GET, c.ConfigSets(), "All", {"configset", "all"}, "List configuration sets", kReturnsList);
  t.Add(POST, c.ConfigSets(), "Create", {"configset", "create"}, "Create a configuration set", Created,
        Validates{ds::kConfigSet}, kReturnsRecord);
  t.Add(GET, c.ConfigSets(kId), "Read", {"configset", "read"}, "Read a configuration set", kReturnsRecord);
  t.Add(DELETE, c.ConfigSets(kId), "Delete", {"configset", "delete"}, "Delete a configuration set", Empty);
  t.Add(PUT, c.ConfigSets(kId), "Update", {"configset", "update"}, "Update a configuration set", Empty,
        Validates{ds::kConfigSet});

  // The same record, ds::kCertificateTLS, also checks the bodies that assign a certificate to an
  // agent or a router, so a change to it reaches those rows as well.
  t.Group({.handler = "CertificateHandler",
           .tag = "Certificates",
           .idPrefix = "certificates",
           .noun = "certificate",
           .record = &ds::kCertificateTLS});
  t.Add(GET, c.CertificatesCipherSuites(), "CipherSuites", {"certificate", "ciphersuites"},
        "List the TLS cipher suites");
  t.Add(GET, c.Certificates(), "All", {"certificate", "all"}, "List certificates", kReturnsList);
  t.Add(POST, c.Certificates(), "Create", {"certificate", "create"}, "Create a certificate", Created,
        Validates{ds::kCertificateTLS}, kReturnsRecord);
  t.Add(GET, c.Certificates(kId), "Read", {"certificate", "read"}, "Read a certificate", kReturnsRecord);
  t.Add(DELETE, c.Certificates(kId), "Delete", {"certificate", "delete"}, "Delete a certificate", Empty);
  t.Add(PUT, c.Certificates(kId), "Update", {"certificate", "update"}, "Update a certificate", Empty,
        Validates{ds::kCertificateTLS});
  // Retry and revoke act on the certificate in the path, name no body record and answer with an
  // empty body.
  t.Add(POST, c.CertificatesAcmeRetry(kId), "AcmeRetry", {"certificate", "acmeretry"},
        "Retry an ACME certificate order", Empty);
  t.Add(POST, c.CertificatesAcmeRevoke(kId), "AcmeRevoke", {"certificate", "acmerevoke"}, "Revoke an ACME certificate",
        Empty);

  t.Group({.handler = "ACMEHandler",
           .tag = "ACME",
           .idPrefix = "acme",
           .noun = "ACME account",
           .record = &ds::kACMEAccount});
  t.Add(GET, c.ACME(), "All", {"acmeaccount", "all"}, "List ACME accounts", kReturnsList);
  // Has no Created, so it answers 200 with the record where the other create rows with a record
  // answer 201.
  t.Add(POST, c.ACME(), "Create", {"acmeaccount", "create"}, "Create an ACME account", Validates{ds::kACMEAccount},
        kReturnsRecord);
  // A POST used for a lookup: nothing is created, and the answer is relayed with 200.
  t.Add(POST, c.ACMEDNSRecord(), "DNSRecordLookup", {"acmeaccount", "dnslookup"},
        "Look up the DNS record of an ACME challenge");
  t.Add(GET, c.ACME(kId), "Read", {"acmeaccount", "read"}, "Read an ACME account", kReturnsRecord);
  // Without Empty, so the core's answer is relayed, unlike most updates. The document leaves its
  // schema unnamed.
  t.Add(PUT, c.ACME(kId), "Update", {"acmeaccount", "update"}, "Update an ACME account", Validates{ds::kACMEAccount});
  t.Add(DELETE, c.ACME(kId), "Delete", {"acmeaccount", "delete"}, "Delete an ACME account", Empty);
  // Checked against a request record of its own, not against the account, since no account is
  // involved in the path.
  t.Add(POST, c.ACMEValidate(), "Validate", {"acmeaccount", "validate"}, "Validate an ACME directory URL",
        Validates{ds::kReqAcmeDirectoryURL});

  // Follows the usual pattern, with "gitrepo" as the scope.
  t.Group({.handler = "GitRepoHandler",
           .tag = "GitRepos",
           .idPrefix = "gitrepos",
           .noun = "git repository",
           .record = &ds::kGitRepo});
  t.Add(GET, c.GitRepos(), "All", {"gitrepo", "all"}, "List git repositories", kReturnsList);
  t.Add(POST, c.GitRepos(), "Create", {"gitrepo", "create"}, "Create a git repository", Created,
        Validates{ds::kGitRepo}, kReturnsRecord);
  t.Add(GET, c.GitRepos(kId), "Read", {"gitrepo", "read"}, "Read a git repository", kReturnsRecord);
  t.Add(DELETE, c.GitRepos(kId), "Delete", {"gitrepo", "delete"}, "Delete a git repository", Empty);
  t.Add(PUT, c.GitRepos(kId), "Update", {"gitrepo", "update"}, "Update a git repository", Empty,
        Validates{ds::kGitRepo});

  // The table has to be turned into an rvalue here because Take accepts nothing else; t is not
  // used afterwards.
  return std::move(t).Take();
}

}  // namespace

// The table is built on the first call. C++ makes the initialisation of a local static
// thread-safe, so callers that arrive together wait for one build, and if Build() throws, the next
// call tries again. The reference and the rows stay valid until the program ends. CheckRoutes is
// not called here.
const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = Build();
  return routes;
}

}  // namespace apigw::api
