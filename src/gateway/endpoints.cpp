// Route registration and the endpoint functions: one generic function per
// success shape, driven by the route table, plus the few special ones (login,
// refresh, organisation callback, basic invalidation).
#include "api/timeouts.hpp"
#include "auth/validator.hpp"
#include "docs/documentation.hpp"
#include "docs/swagger_handler.hpp"
#include "ds/record_schema.hpp"
#include "ds/rules.hpp"
#include "ds/validator.hpp"
#include "gateway/dispatch.hpp"
#include "gateway/pipeline.hpp"
#include "helpers/format.hpp"
#include "log/log.hpp"

namespace apigw::gateway {
namespace {

// The return after the switch serves body200 and multiStatus alike: both answer 200 with the data.
Success SuccessOf(api::SuccessShape shape) {
  switch (shape) {
    case api::SuccessShape::body201:
      return {201, true};
    case api::SuccessShape::empty200:
      return {200, false};
    case api::SuccessShape::body200:
    case api::SuccessShape::multiStatus:
      break;
  }
  return {200, true};
}

}  // namespace

std::string RequestPipeline::GetCallbackURL(std::string_view id, std::string_view version) const {
  return Sprintf("%s://%s:%d%s", config_.withTLS ? "https" : "http", config_.externalHost, config_.externalPort,
                 apic_.OrgsCallback(id, version));
}

// Turns the route table into handlers, working out each route's subject, timeout and metrics once
// so that requests only read them. The basic invalidation subject and the custom validators are
// set up before the first route is added.
void RequestPipeline::RegisterRoutes(http::Router& router, const messaging::SubjectGenerator& kernos,
                                     const messaging::SubjectGenerator& apigw) {
  basicInvalidationSubject_ = apigw.APIBasicInvalidation();
  ds::SetupCustomValidators();
  for (const api::Route& route : api::Routes()) {
    const bool withRecord = route.Body == api::BodyKind::record || route.Body == api::BodyKind::listOf;
    Target t{route, withRecord ? route.Record : nullptr,
             route.Forwarded() ? kernos.Line(route.Operation.Scope, route.Operation.Task) : "",
             api::TimeoutFor(route.Timeout, config_.natsTimeout, config_.compileTimeout), nullptr};
    // Must come before the lambda below, which moves t away. Routes that aren't forwarded keep a
    // null metrics pointer.
    if (metrics_ && route.Forwarded()) t.metrics = metrics_->Subject(t.subject, ClassOf(route));
    funcHandler f = [this, t = std::move(t)](http::Response& w, ds::RequestParams& p) { return Endpoint(t, w, p); };
    // Purge routes get their own handler. For the rest the flag is true only when the mode is on.
    http::Handler h = route.Auth == api::AuthMode::purge ? PurgeHandler(std::move(f))
                                                          : Handler(route.Auth == api::AuthMode::on, std::move(f));
    if (auto added = router.Add(api::ToString(route.Method), route.Path, std::move(h)); !added)
      log::ErrorSync("route %s %s not registered: %v", api::ToString(route.Method), route.Path, added.error());
    else
      routeClasses_.push_back(ClassOf(route));
  }
  // The API documentation, beside the pipeline: no token, served while NATS is down.
  docs::Register(docs::SwaggerInfo());
  router.AddPrefix("/docs", docs::SwaggerHandler());
  routeClasses_.push_back(RouteClass::local);
}

// Works in three stages: the endpoint switch completes the query or session, the body switch
// validates, and fetch calls the core. Refresh with a bad token, basic invalidation and an invalid
// body each end the request before fetch.
boost::asio::awaitable<void> RequestPipeline::Endpoint(const Target& t, http::Response& w, ds::RequestParams& p) {
  const api::Route& route = t.route;
  if (route.LogWriteFailure) w.SetWriteFailed(LogReplyLost);
  const std::string* version = p.Var("apiversion");
  const std::string_view versionText = version ? std::string_view(*version) : std::string_view();
  ds::QueryMap& query = *p.query;
  switch (route.Endpoint) {
    case api::EndpointKind::login:
    // A missing or empty callback gets the gateway's own address with the marker _ID_ in place of
    // an id; the callback endpoint below fills such a marker in.
    case api::EndpointKind::loginOAuth: {
      if (auto it = query.find("callback"); it == query.end() || it->second.empty())
        query["callback"] = GetCallbackURL("_ID_", versionText);
      // Overwrites whatever the client sent under "oauth", so the value depends on the route
      // alone.
      query["oauth"] = route.Endpoint == api::EndpointKind::loginOAuth ? "true" : "false";
      break;
    }
    case api::EndpointKind::refresh: {
      // A named empty list lets both branches of the conditional below refer to existing vectors,
      // so the header values aren't copied. A request without the header is validated as having no
      // values.
      static const std::vector<std::string> kNone;
      auto it = p.headers.find("Authorization");
      auth::TokenValidation v =
          auth::TokenValidator(auth_, auth::kSchemeRefresh, it == p.headers.end() ? kNone : it->second);
      if (metrics_) metrics_->Validation(v.outcome);
      if (!v.ok()) {
        WriteStatusOnly(w, v.Status);
        co_return;
      }
      // The session comes from the validated refresh token, and is empty when the validation
      // carries no claims.
      p.sessionId = v.Claims ? v.Claims->ID : std::string();
      break;
    }
    case api::EndpointKind::callback: {
      const std::string id = p.Var("id") ? *p.Var("id") : "";
      std::string callback = query.contains("callback") ? query["callback"] : "";
      if (!callback.empty()) {
        // Only the first marker is replaced, and 4 is the length of "_ID_": with id "7",
        // "/orgs/_ID_" becomes "/orgs/7". A callback without the marker is kept as sent.
        if (auto at = callback.find("_ID_"); at != std::string::npos) callback.replace(at, 4, id);
      } else {
        callback = GetCallbackURL(id, versionText);
      }
      query["callback"] = std::move(callback);
      break;
    }
    case api::EndpointKind::basicInvalidation:
      // Basic writes its own reply, so this route skips the body checks and the fetch below.
      co_await Basic(w, p);
      co_return;
    case api::EndpointKind::forward:
      break;
  }

  std::optional<ds::ErrorMsg> invalid;
  switch (route.Body) {
    case api::BodyKind::record:
    case api::BodyKind::listOf:
      invalid = ds::ValidateBody(p, t.record, route.Body == api::BodyKind::listOf);
      break;
    case api::BodyKind::deploy:
      invalid = ds::validateDeploy(p);
      break;
    case api::BodyKind::none:
    case api::BodyKind::parsedBody:
      break;
  }
  // An invalid body is answered here and no message goes to the core.
  if (invalid) {
    Respond(w, std::move(*invalid));
    co_return;
  }

  co_await fetch(Dispatch{nc_, stats_, t.metrics}, w, t.subject, t.timeout, p, SuccessOf(route.Success));
}

}  // namespace apigw::gateway
