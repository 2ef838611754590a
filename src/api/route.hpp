// The route table: every REST route of the gateway, once, in registration
// order, with every fact that belongs to one route. The gateway registers each
// row with the router and serves it with one generic endpoint per success
// shape; the subject, the wait for the core and everything the API document
// says of the route (its group, summary and departures) are options of the same
// row, so adding or renaming a route is a one-row change.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ds/record_schema.hpp"
#include "helpers/error.hpp"

namespace apigw::api {

enum class HttpMethod : std::uint8_t { GET, POST, PUT, DELETE };

std::string_view ToString(HttpMethod m);

// What the pipeline checks before the endpoint: authentication on or off, or
// purge (authentication, then basic invalidation's permission step CheckPurge).
enum class AuthMode : std::uint8_t { on, off, purge };

// What the endpoint function does besides validating and forwarding.
enum class EndpointKind : std::uint8_t {
  forward,            // the common shape
  login,              // Login: default "callback", "oauth" "false"
  loginOAuth,         // LoginOAuth: default "callback", "oauth" "true"
  refresh,            // Refresh: checks the refresh token, sets "sessionId"
  callback,           // Callback: "_ID_" in "callback" becomes the organisation id
  basicInvalidation,  // Basic: served by the gateway itself, never forwarded
};

enum class BodyKind : std::uint8_t {
  none,
  record,      // Validate with a new empty Record
  listOf,      // Validate with an empty list of Record (a JSON array)
  deploy,      // validateDeploy: no record for an empty body, else the git ref record
  parsedBody,  // parsed and checked by CheckPurge, handed on as "parsedBody"
};

enum class SuccessShape : std::uint8_t {
  body200,      // 200 and the relayed bytes
  body201,      // 201 and the relayed bytes
  empty200,     // 200, empty body; the headers fetch set stay
  multiStatus,  // basic invalidation: 200, 207 or 500 with the aggregated result
};

// How long fetch waits for the core on the row's subject. The wait belongs to
// the subject, so rows on one subject must agree (CheckRoutes).
enum class TimeoutClass : std::uint8_t {
  none,     // not forwarded
  nats,     // option nats-timeout
  compile,  // option compile-timeout: compiling, or statistics across the fleet
  debug,    // 600 seconds: the core's debug collection
};

// The core's operation: the scope and task of its subject
// v1.kernos.<scope>.<task>.
struct CoreOperation {
  std::string_view Scope;  // "account"
  std::string_view Task;   // "all"
};

// A text the API document cannot do without. It has no default and an empty
// literal is refused while compiling, so a group or a documented row that
// leaves it out does not build.
class DocText {
 public:
  consteval DocText(const char* text) : text_(text) {
    if (text_.empty()) throw "the API document needs this text";
  }
  constexpr std::string_view view() const { return text_; }
  constexpr operator std::string_view() const { return text_; }

 private:
  std::string_view text_;
};

// One endpoint handler class and how the API document names its routes.
struct ResourceGroup {
  DocText Handler;   // "AccountHandler"
  DocText Tag;       // "Accounts"
  DocText IdPrefix;  // operation ids "accounts-all", "accounts-create"
  DocText Noun;      // "account": path ids are "id of the account"
  // The record that its rows return, alone or as a list (RouteDoc::Returns);
  // null when the document names no schema for them.
  const ds::RecordSchema* Record = nullptr;
  bool ListsAuthErrors = false;  // responses also list 401 and 403
};

// A path parameter documented otherwise than "id of the <noun>".
struct PathParamDoc {
  std::string_view Name;  // as in the documented path: "version"
  std::string_view Type;  // "integer", "string"
  std::string_view Description;
};

// What the API document says the core answers with.
enum class ReturnShape : std::uint8_t {
  unnamed,  // no schema named
  record,   // the group's record
  list,     // a listing, paged with "take": a list of the group's record, filtered on its members
};

// What the API document says of one row. Empty texts mean "as usual".
struct RouteDoc {
  bool Documented = false;
  std::string_view Summary;  // never empty on a documented row
  // Below the base path, when it departs from the route's own path.
  std::string_view Path;
  std::string_view Tag;          // when it departs from the group's
  std::string_view OperationId;  // when it departs from "<IdPrefix>-<hyphenated Function>"
  PathParamDoc Param;            // a parameter with its own text; Name empty for none
  bool ApiKeyAuth = false;       // names the "ApiKeyAuth" security requirement
  bool ConsumesNothing = false;  // leaves "consumes" out (statistics reads)
  ReturnShape Returns = ReturnShape::unnamed;
};

struct Route {
  HttpMethod Method;
  std::string Path;  // from Calls with Version "{apiVersion}"
  AuthMode Auth;
  std::string_view Handler;   // "AccountHandler", the group's
  std::string_view Function;  // "All"
  CoreOperation Operation;    // all empty for basic invalidation
  BodyKind Body;
  const ds::RecordSchema* Record;  // the body record, null for none and deploy
  SuccessShape Success;
  EndpointKind Endpoint;
  TimeoutClass Timeout;
  bool LogWriteFailure;  // "failed to write response, %v" at warning level
  ResourceGroup Group;
  RouteDoc Doc;

  bool Forwarded() const { return !Operation.Scope.empty(); }
};

// All routes in registration order; built on first use, never changed.
const std::vector<Route>& Routes();

// What the row types cannot refuse on their own: one method and path twice,
// rows on one subject that wait differently, a wait on a row that is not
// forwarded, a row that returns a record in a group without one or with an
// empty body. The build-time document generator runs this over Routes(), so
// such a table stops the build.
Result<> CheckRoutes(std::span<const Route> routes);

}  // namespace apigw::api
