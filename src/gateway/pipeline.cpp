// The request pipeline every route but /docs runs through: readiness, token,
// headers, client address, body, query, path variables, parameter checks,
// API version, trace id, then the endpoint function.
#include <string>
#include <vector>

#include "args/apigw_options.hpp"
#include "ds/validator.hpp"
#include "gateway/api.hpp"
#include "gateway/dispatch.hpp"
#include "helpers/format.hpp"
#include "helpers/nuid.hpp"
#include "http/header_key.hpp"
#include "log/log.hpp"

namespace apigw::gateway {
namespace {

// Supported API versions and the warning sent with each (none today).
constexpr std::pair<std::string_view, std::string_view> kVersions[] = {{"v1", ""}};

std::string VersionList() {
  std::string out;
  for (const auto& [v, _] : kVersions) {
    out += v;
    out += ' ';
  }
  return out;
}

// The debug line's parameters: key="value" for every key but the body; the
// Authorization values masked.
std::string DebugParams(const ds::RequestParams& p) {
  std::string line;
  auto add = [&](std::string_view key, std::string_view value) { AppendSprintf(line, "%s=\"%s\" ", key, value); };
  if (p.sessionId) add("sessionId", *p.sessionId);
  std::string headers = "map[";
  bool first = true;
  for (const auto& [name, values] : p.headers) {
    if (!first) headers += ' ';
    first = false;
    headers += name;
    headers += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) headers += ' ';
      headers += http::EqualFold(name, "Authorization") ? std::string_view("[masked]") : std::string_view(values[i]);
    }
    headers += ']';
  }
  headers += ']';
  add("headers", headers);
  add("clientIP", p.clientIP);
  for (const auto& [k, v] : p.vars) add(k, v);
  add("apimethod", p.apimethod);
  if (p.traceId) add("traceId", *p.traceId);
  return line;
}

}  // namespace

http::Handler API::Handler(bool auth, funcHandler f) {
  return [this, auth, f = std::move(f)](http::Request& r, http::Response& w) -> boost::asio::awaitable<void> {
    co_await doHandle(PipelineOptions{auth, false}, r, w, f);
  };
}

http::Handler API::PurgeHandler(funcHandler f) {
  return [this, f = std::move(f)](http::Request& r, http::Response& w) -> boost::asio::awaitable<void> {
    co_await doHandle(PipelineOptions{true, true}, r, w, f);
  };
}

boost::asio::awaitable<void> API::doHandle(PipelineOptions o, http::Request& r, http::Response& w,
                                           const funcHandler& f) {
  // 1. Readiness.
  if (!nc_ || !nc_->IsConnected() || !authContext_->HasSnapshot()) {
    apiError(w, 503, "service currently unavailable");
    co_return;
  }

  // 2.-3. Path variables and the map.
  ds::RequestParams p;

  // 5. Headers, canonical names, Host left out; gathered first so that the
  // token check sees every Authorization line.
  for (const auto& field : r.Headers()) {
    if (http::EqualFold(field.name, "Host")) continue;
    p.headers[http::CanonicalHeaderKey(field.name)].emplace_back(field.value);
  }

  // 4. Authentication.
  if (o.auth) {
    static const std::vector<std::string> kNone;
    auto it = p.headers.find("Authorization");
    const TokenCheck check = CheckToken("bearer", it == p.headers.end() ? kNone : it->second);
    if (check.status != 200) {
      apiError(w, check.status, check.error);
      co_return;
    }
    p.sessionId = check.sessionId;
    // The token travels no further: not to the core, not to validation, not into logs.
    p.headers["Authorization"].clear();
  }

  // 6. Client address.
  const auto forwarded = r.Header("X-Forwarded-For");
  p.clientIP = ResolveClientIP(r.RemoteAddr(), forwarded.value_or(""), trustedProxies_);

  // 7. Body.
  auto body = co_await r.ReadBody(args::GetAPIGWMaxBodySize());
  if (!body) {
    if (http::IsBodyTooLarge(body.error())) {
      apiError(w, 413, "request body too large");
    } else {
      log::Error("failed to parse body: %v", body.error());
      apiError(w, 400, "failed to read request body");
    }
    co_return;
  }
  p.body = std::move(*body);

  // 8. Gateway permission: the basic invalidation route parses its body here, once.
  std::optional<ds::BasicInvalidationRequest> parsed;
  if (o.purge) {
    parsed = checkPurge(w, p);
    if (!parsed) co_return;
  }

  // 9. Query: first value of each parameter.
  ds::QueryMap query;
  for (auto& q : r.Query()) query.emplace(std::move(q.key), std::move(q.value));

  // 10.-11. Path variables under lower-case names, the method, then the checks.
  for (const auto& v : r.Vars()) {
    std::string name(v.name);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    p.vars.emplace_back(std::move(name), std::string(v.value));
  }
  p.apimethod = std::string(r.Method());
  if (auto err = ds::ValidateParams(p)) {
    Respond(w, std::move(*err));
    co_return;
  }

  // 12. API version.
  const std::string* version = p.Var("apiversion");
  bool supported = false;
  for (const auto& [v, warning] : kVersions) {
    if (version && *version == v) {
      supported = true;
      if (!warning.empty()) w.SetHeader("Warning", warning);
    }
  }
  if (!supported) {
    apiError(w, 400,
             Sprintf("Version %s is not a supported API Version.\nSupported versions are: %s",
                     version ? std::string_view(*version) : std::string_view(), VersionList()));
    co_return;
  }

  // 13. Trace id.
  p.traceId = NextNuid();

  // 14. Debug line.
  if (log::Enabled(log::kDebug)) log::Debug("%s %s %s", r.Host(), r.Path(), DebugParams(p));

  // 15. Query, then the checks without a body record.
  p.query = std::move(query);
  if (auto err = ds::Validate(p, nullptr, false)) {
    Respond(w, std::move(*err));
    co_return;
  }

  // 16. The parsed body for the endpoint.
  p.parsedBody = std::move(parsed);

  // 17. The endpoint function.
  co_await f(r, w, p);
}

}  // namespace apigw::gateway
