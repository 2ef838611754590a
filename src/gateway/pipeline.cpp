// The request pipeline: a row of the route table is registered as its
// RouteHandler; doHandle runs the steps (readiness, headers, token, client
// address, body, the route's own body check, path variables and parameter
// checks, API version, trace id, query), each of which either fills the map
// or gives the refusal that doHandle writes; then the row's endpoint.
#include "gateway/pipeline.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "api/timeouts.hpp"
#include "auth/domains.hpp"
#include "docs/documentation.hpp"
#include "docs/swagger_handler.hpp"
#include "ds/rules.hpp"
#include "ds/validator.hpp"
#include "gateway/core_call.hpp"
#include "helpers/format.hpp"
#include "helpers/nuid.hpp"
#include "http/header_key.hpp"
#include "invalidation/fan_out.hpp"
#include "invalidation/qg_for_host.hpp"
#include "log/escape.hpp"
#include "log/log.hpp"
#include "log/rate_limit.hpp"
#include "messaging/inbox.hpp"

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
  // The values are the client's: escaped, they cannot close the quotes or
  // the headers' brackets and forge fields.
  auto addAsIs = [&](std::string_view key, std::string_view escaped) {
    AppendSprintf(line, "%s=\"%s\" ", key, escaped);
  };
  auto add = [&](std::string_view key, std::string_view value) { addAsIs(key, log::FieldEscaped(value)); };
  if (p.sessionId) add("sessionId", *p.sessionId);
  std::string headers = "map[";
  bool first = true;
  for (const auto& [name, values] : p.headers) {
    if (!first) headers += ' ';
    first = false;
    log::AppendFieldEscaped(headers, name);
    headers += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) headers += ' ';
      if (http::EqualFold(name, "Authorization")) headers += "[masked]";
      else log::AppendFieldEscaped(headers, values[i]);
    }
    headers += ']';
  }
  headers += ']';
  addAsIs("headers", headers);
  add("clientIP", p.clientIP);
  for (const auto& [k, v] : p.vars) add(k, v);
  add("apimethod", p.apimethod);
  if (p.traceId) add("traceId", *p.traceId);
  return line;
}

// Basic invalidation's body: a domain, a path, a method and a few headers
// for the agents.
constexpr std::int64_t kMaxInvalidationBody = std::int64_t{64} * 1024;

// The longest body whose Base64 form alone fits in a message of that size.
std::int64_t ForwardableBody(std::int64_t maxPayload) { return maxPayload > 0 ? maxPayload / 4 * 3 : 0; }

// First value of each query parameter.
void CollectQuery(const http::Request& r, ds::RequestParams& p) {
  ds::QueryMap& query = p.query.emplace();
  for (auto& q : r.Query()) query.emplace(std::move(q.key), std::move(q.value));
}

Success SuccessOf(api::SuccessShape shape) {
  switch (shape) {
    case api::SuccessShape::body201: return {201, true};
    case api::SuccessShape::empty200: return {200, false};
    case api::SuccessShape::body200:
    case api::SuccessShape::multiStatus: break;
  }
  return {200, true};
}

}  // namespace

RequestPipeline::RequestPipeline(messaging::NatsHelper& nc, const auth::AuthContextHolder& auth,
                                 const invalidation::BasicInvalidationContext& routing, messaging::InboxPool& pool,
                                 const GatewayConfig& config, APIInfo& stats, Metrics* metrics)
    : nc_(nc), auth_(auth), routing_(routing), pool_(pool), config_(config), stats_(stats), metrics_(metrics) {
  apic_.version = "{apiVersion}";
}

void RequestPipeline::RegisterRoutes(http::Router& router, const messaging::SubjectGenerator& kernos,
                                     const messaging::SubjectGenerator& apigw) {
  basicInvalidationSubject_ = apigw.APIBasicInvalidation();
  ds::SetupCustomValidators();
  for (const api::Route& route : api::Routes()) {
    RouteHandler h{*this, ChecksOf(route.auth), TargetOf(route, kernos)};
    if (auto added = router.Add(api::ToString(route.method), route.path, std::move(h)); !added)
      log::ErrorSync("route %s %s not registered: %v", api::ToString(route.method), route.path, added.error());
    else routeClasses_.push_back(ClassOf(route));
  }
  // The API documentation, beside the pipeline: no token, served while NATS is down.
  docs::Register(docs::SwaggerInfo());
  router.AddPrefix("/docs", docs::SwaggerHandler());
  routeClasses_.push_back(RouteClass::local);
}

RequestPipeline::Checks RequestPipeline::ChecksOf(api::AuthMode mode) {
  switch (mode) {
    case api::AuthMode::on: return {.auth = true};
    case api::AuthMode::purge: return {.auth = true, .afterBody = &CheckPurge, .forwarded = false};
    case api::AuthMode::off: break;
  }
  return {};
}

// The one place that reads a row's body record and core operation.
RequestPipeline::Target RequestPipeline::TargetOf(const api::Route& route,
                                                  const messaging::SubjectGenerator& kernos) const {
  const bool withRecord = route.body == api::BodyKind::record || route.body == api::BodyKind::listOf;
  Target t{route, withRecord ? route.record : nullptr,
           route.Forwarded() ? kernos.Line(route.operation.scope, route.operation.task) : "",
           api::TimeoutFor(route.timeout, config_.natsTimeout, config_.compileTimeout), nullptr};
  if (metrics_ && route.Forwarded()) t.metrics = metrics_->Subject(t.subject, ClassOf(route));
  return t;
}

boost::asio::awaitable<void> RequestPipeline::doHandle(const Checks& c, const Target& t, http::Request& r,
                                                       http::Response& w) {
  ds::RequestParams p;
  StepResult<> step = Ready();
  if (step) {
    CollectHeaders(r, p);
    if (c.auth) step = Authenticate(p);
  }
  if (step) {
    ResolveClient(r, p);
    const BodyLimit limit = BodyLimitOf(c, r);
    // Named locals: temporaries must not live across the co_await (g++ 12).
    auto read = r.ReadBody(limit.bytes);
    Result<std::string> body = co_await std::move(read);
    step = TakeBody(std::move(body), c, limit, r, p);
  }
  if (step && c.afterBody) step = c.afterBody(auth_, p);
  // The endpoint checks the body against its record later.
  if (step) step = CheckParams(r, p);
  if (step) step = CheckVersion(p, w);
  if (!step) {
    WriteRefusal(w, std::move(step.error()));
    co_return;
  }

  p.traceId = NextNuid();
  if (log::Enabled(log::kDebug))
    log::Debug("%s %s %s", log::FieldEscaped(r.Host()), log::FieldEscaped(r.Path()), DebugParams(p));
  CollectQuery(r, p);
  co_await Endpoint(t, w, p);
}

StepResult<> RequestPipeline::Ready() const {
  if (!nc_.IsConnected() || !auth_.HasSnapshot())
    return Refuse(ErrorKind::unavailable, "service currently unavailable");
  return {};
}

// Canonical names, Host left out; gathered before the token check so that it
// sees every Authorization line.
void RequestPipeline::CollectHeaders(const http::Request& r, ds::RequestParams& p) {
  for (const auto& field : r.Headers()) {
    if (http::EqualFold(field.name, "Host")) continue;
    http::AppendCanonicalHeaderKey(p.headers.NameBuffer(), field.name);
    p.headers.Add(field.value);
  }
  p.headers.Seal();
}

auth::TokenValidation RequestPipeline::CheckToken(std::string_view scheme, ds::RequestParams& p) const {
  const ds::HeaderList::Entry* authorization = p.headers.Find("Authorization");
  auth::TokenValidation v = auth::TokenValidator(
      auth_, scheme, authorization != nullptr ? authorization->values : std::span<const std::string_view>());
  if (metrics_) metrics_->Validation(v.outcome);
  if (v.Ok()) p.sessionId = v.claims ? v.claims->id : std::string();
  return v;
}

StepResult<> RequestPipeline::Authenticate(ds::RequestParams& p) const {
  auth::TokenValidation v = CheckToken(auth::kSchemeBearer, p);
  // The validator answers 200 or 401.
  if (!v.Ok()) return Refuse(ErrorKind::unauthorized, std::move(v.error));
  // The token travels no further: not to the core, not to validation, not into logs.
  p.headers.Clear("Authorization");
  return {};
}

void RequestPipeline::ResolveClient(const http::Request& r, ds::RequestParams& p) const {
  const auto forwarded = r.Header("X-Forwarded-For");
  p.clientIP = ResolveClientIP(r.RemoteAddr(), forwarded.value_or(""), config_.trustedProxies);
}

RequestPipeline::BodyLimit RequestPipeline::BodyLimitOf(const Checks& c, const http::Request& r) const {
  const std::int64_t configured = config_.maxBodySize > 0 ? config_.maxBodySize : 0;
  // Without a body there is nothing to bound: no asking the connection (under its lock) on every GET.
  if (!r.ContentLength().value_or(0) && !r.Header("Transfer-Encoding")) return {configured, true};
  const std::int64_t bound = c.forwarded ? ForwardableBody(nc_.MaxPayload()) : kMaxInvalidationBody;
  if (bound > 0 && (configured == 0 || bound < configured)) return {bound, false};
  return {configured, true};
}

StepResult<> RequestPipeline::TakeBody(Result<std::string> body, const Checks& c, BodyLimit limit,
                                       const http::Request& r, ds::RequestParams& p) const {
  if (body) {
    p.body = std::move(*body);
    return {};
  }
  const Error& err = body.error();
  if (http::IsBodyTooLarge(err)) {
    if (metrics_)
      metrics_->BodyRefused(limit.configured || !c.forwarded ? Metrics::BodyRefusal::tooLarge
                                                             : Metrics::BodyRefusal::notForwardable);
    // Past max-body-size as declared, the answer is that limit's, whichever bound was met first.
    const auto declared = r.ContentLength();
    const bool overConfigured =
        config_.maxBodySize > 0 && declared && *declared > static_cast<std::uint64_t>(config_.maxBodySize);
    if (limit.configured || !c.forwarded || overConfigured)
      return Refuse(ErrorKind::tooLarge, "request body too large");
    // What the core's call would have answered, without holding the body first.
    ds::ErrorMsg e;
    e.traceId = NextNuid();
    e.errorMsg = messaging::NatsMaxPayload().Message();
    e.errorCode = 500;
    return Refuse(std::move(e));
  }
  if (err.Is(ErrorKind::unavailable)) return Refuse(ErrorKind::unavailable, "service currently unavailable");
  static log::RateLimit lines;  // a client can repeat it at will
  log::Limited(lines, log::kError, "failed to parse body: %v", err);
  return Refuse(ErrorKind::badRequest, "failed to read request body");
}

StepResult<> CheckPurge(const auth::AuthContextHolder& auth, ds::RequestParams& p) {
  if (p.body.empty()) return Refuse(ErrorKind::badRequest, "missing request body");
  auto parsed = ds::ParseBasicInvalidationRequest(p.body);
  if (!parsed) return Refuse(ErrorKind::badRequest, "invalid request body");
  parsed->domain = auth::normalizeFQDN(parsed->domain);

  // The context stays alive while it is read: a push may replace it meanwhile.
  const std::shared_ptr<const auth::authContext> ctx = auth.Current();
  const auth::AuthConfig* session = ctx && p.sessionId ? ctx->items->FindSession(*p.sessionId) : nullptr;
  const bool domainAllowed = session && !parsed->domain.empty() &&
                             invalidation::qgIDForHost(ctx->items.get(), session->orgId, parsed->domain).second;

  if (!(session && session->orgId == 0)) {
    if (parsed->broadcast) return Refuse(ErrorKind::forbidden, "broadcast requires sysadmin privileges");
    if (!session || !session->Allows(auth::kBasicInvalidationPermission))
      return Refuse(ErrorKind::forbidden, "missing required gateway permission");
    if (!domainAllowed) return Refuse(ErrorKind::forbidden, "domain not owned by or not deployed in your organization");
  }
  p.parsedBody = std::move(*parsed);
  return {};
}

// Path variables under lower-case names and the method, then their checks.
StepResult<> RequestPipeline::CheckParams(const http::Request& r, ds::RequestParams& p) {
  for (const auto& v : r.Vars()) {
    std::string name(v.name);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    p.vars.emplace_back(std::move(name), std::string(v.value));
  }
  p.apimethod = std::string(r.Method());
  if (auto err = ds::ValidateParams(p)) return Refuse(std::move(*err));
  return {};
}

StepResult<> RequestPipeline::CheckVersion(const ds::RequestParams& p, http::Response& w) {
  const std::string* version = p.Var("apiversion");
  for (const auto& [v, warning] : kVersions) {
    if (version && *version == v) {
      if (!warning.empty()) w.SetHeader("Warning", warning);
      return {};
    }
  }
  return Refuse(ErrorKind::badRequest,
                Sprintf("Version %s is not a supported API Version.\nSupported versions are: %s",
                        version ? std::string_view(*version) : std::string_view(), VersionList()));
}

boost::asio::awaitable<void> RequestPipeline::Endpoint(const Target& t, http::Response& w, ds::RequestParams& p) {
  const api::Route& route = t.route;
  if (route.logWriteFailure) w.SetWriteFailed(LogReplyLost);
  const std::string* version = p.Var("apiversion");
  const std::string_view versionText = version ? std::string_view(*version) : std::string_view();
  ds::QueryMap& query = *p.query;
  switch (route.endpoint) {
    case api::EndpointKind::login:
    case api::EndpointKind::loginOAuth: {
      if (auto it = query.find("callback"); it == query.end() || it->second.empty())
        query["callback"] = GetCallbackURL("_ID_", versionText);
      query["oauth"] = route.endpoint == api::EndpointKind::loginOAuth ? "true" : "false";
      break;
    }
    case api::EndpointKind::refresh: {
      if (const auth::TokenValidation v = CheckToken(auth::kSchemeRefresh, p); !v.Ok()) {
        WriteStatusOnly(w, v.status);
        co_return;
      }
      break;
    }
    case api::EndpointKind::callback: {
      const std::string id = p.Var("id") ? *p.Var("id") : "";
      std::string callback = query.contains("callback") ? query["callback"] : "";
      if (!callback.empty()) {
        if (auto at = callback.find("_ID_"); at != std::string::npos) callback.replace(at, 4, id);
      } else {
        callback = GetCallbackURL(id, versionText);
      }
      query["callback"] = std::move(callback);
      break;
    }
    case api::EndpointKind::basicInvalidation: co_await Basic(w, p); co_return;
    case api::EndpointKind::forward: break;
  }

  std::optional<ds::ErrorMsg> invalid;
  switch (route.body) {
    case api::BodyKind::record:
    case api::BodyKind::listOf: invalid = ds::ValidateBody(p, t.record, route.body == api::BodyKind::listOf); break;
    case api::BodyKind::deploy: invalid = ds::validateDeploy(p); break;
    case api::BodyKind::none:
    case api::BodyKind::parsedBody: break;
  }
  if (invalid) {
    Respond(w, std::move(*invalid));
    co_return;
  }

  co_await fetch(Dispatch{nc_, stats_, t.metrics}, w, t.subject, t.timeout, p, SuccessOf(route.success));
}

std::string RequestPipeline::GetCallbackURL(std::string_view id, std::string_view version) const {
  return Sprintf("%s://%s:%d%s", config_.withTLS ? "https" : "http", config_.externalHost, config_.externalPort,
                 apic_.OrgsCallback(id, version));
}

boost::asio::awaitable<void> RequestPipeline::Basic(http::Response& w, ds::RequestParams& p) {
  const auto start = std::chrono::steady_clock::now();
  auto call = invalidation::BasicInvalidation({nc_, pool_, routing_}, p);
  invalidation::FanOutResult result = co_await std::move(call);
  if (metrics_) metrics_->Invalidation(result);
  WriteBasicInvalidation(w, result);
  stats_.stat(start, basicInvalidationSubject_);
}

}  // namespace apigw::gateway
