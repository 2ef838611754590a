// The route table: every REST route of the gateway, once, in registration
// order. The gateway registers each row with the router and serves it with one
// generic endpoint per success shape; the subjects, the long-timeout set and
// the paths of the API document are all read from these rows, so there is no
// second list to keep in step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace apigw::api {

enum class HttpMethod : std::uint8_t { GET, POST, PUT, DELETE };

std::string_view ToString(HttpMethod m);

// Which pipeline serves the route: Handler with authentication on or off, or
// PurgeHandler (authentication plus the gateway permission of basic invalidation).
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
  parsedBody,  // parsed and checked by PurgeHandler, handed on as "parsedBody"
};

enum class SuccessShape : std::uint8_t {
  body200,      // 200 and the relayed bytes
  body201,      // 201 and the relayed bytes
  empty200,     // 200, empty body; the headers fetch set stay
  multiStatus,  // basic invalidation: 200, 207 or 500 with the aggregated result
};

// How long fetch waits for the core on the row's subject.
enum class TimeoutClass : std::uint8_t {
  none,     // not forwarded
  nats,     // option nats-timeout
  compile,  // option compile-timeout
  debug,    // 600 seconds
};

// The core's operation: the subject generator's method and the scope and task
// of its subject v1.kernos.<scope>.<task>.
struct CoreOperation {
  std::string_view Method;  // "APIAllAccounts"
  std::string_view Scope;   // "account"
  std::string_view Task;    // "all"
};

struct Route {
  HttpMethod Method;
  std::string Path;  // from Calls with Version "{apiVersion}"
  AuthMode Auth;
  std::string_view Handler;   // "AccountHandler"
  std::string_view Function;  // "All"
  CoreOperation Operation;    // all empty for basic invalidation
  BodyKind Body;
  std::string_view Record;  // body record name, empty for none and deploy
  SuccessShape Success;
  EndpointKind Endpoint;
  TimeoutClass Timeout;
  bool LogWriteFailure;  // "failed to write response, %v" at warning level

  bool Forwarded() const { return !Operation.Method.empty(); }
};

// All routes in registration order; built on first use, never changed.
const std::vector<Route>& Routes();

}  // namespace apigw::api
