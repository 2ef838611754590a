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
  std::string_view scope;  // "account"
  std::string_view task;   // "all"
};

// A text the API document cannot do without. It has no default and an empty
// literal is refused while compiling, so a group or a documented row that
// leaves it out does not build.
class DocText {
 public:
  consteval DocText(const char* text) : text_(text) {
    if (text_.empty()) throw "the API document needs this text";
  }
  constexpr std::string_view View() const { return text_; }
  constexpr operator std::string_view() const { return text_; }

 private:
  std::string_view text_;
};

// One endpoint handler class and how the API document names its routes.
struct ResourceGroup {
  DocText handler;   // "AccountHandler"
  DocText tag;       // "Accounts"
  DocText idPrefix;  // operation ids "accounts-all", "accounts-create"
  DocText noun;      // "account": path ids are "id of the account"
  // The record that its rows return, alone or as a list (RouteDoc::returns);
  // null when the document names no schema for them.
  const ds::RecordSchema* record = nullptr;
  bool listsAuthErrors = false;  // responses also list 401 and 403
};

// A path parameter documented otherwise than "id of the <noun>".
struct PathParamDoc {
  std::string_view name;  // as in the documented path: "version"
  std::string_view type;  // "integer", "string"
  std::string_view description;
};

// What the API document says the core answers with.
enum class ReturnShape : std::uint8_t {
  unnamed,  // no schema named
  record,   // the group's record
  list,     // a listing, paged with "take": a list of the group's record, filtered on its members
};

// What the API document says of one row. Empty texts mean "as usual".
struct RouteDoc {
  bool documented = false;
  std::string_view summary;  // never empty on a documented row
  // Below the base path, when it departs from the route's own path.
  std::string_view path;
  std::string_view tag;          // when it departs from the group's
  std::string_view operationId;  // when it departs from "<IdPrefix>-<hyphenated Function>"
  PathParamDoc param;            // a parameter with its own text; Name empty for none
  bool apiKeyAuth = false;       // names the "ApiKeyAuth" security requirement
  bool consumesNothing = false;  // leaves "consumes" out (statistics reads)
  ReturnShape returns = ReturnShape::unnamed;
};

struct Route {
  HttpMethod method;
  std::string path;  // from Calls with Version "{apiVersion}"
  AuthMode auth;
  std::string_view handler;   // "AccountHandler", the group's
  std::string_view function;  // "All"
  CoreOperation operation;    // all empty for basic invalidation
  BodyKind body;
  const ds::RecordSchema* record;  // the body record, null for none and deploy
  SuccessShape success;
  EndpointKind endpoint;
  TimeoutClass timeout;
  bool logWriteFailure;  // "failed to write response, %v" at warning level
  ResourceGroup group;
  RouteDoc doc;

  bool Forwarded() const { return !operation.scope.empty(); }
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
