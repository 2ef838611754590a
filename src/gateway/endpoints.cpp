// Route registration and the endpoint functions: one generic function per
// success shape, driven by the route table, plus the few special ones (login,
// refresh, organisation callback).
#include <boost/asio/this_coro.hpp>

#include "api/timeouts.hpp"
#include "args/apigw_options.hpp"
#include "docs/documentation.hpp"
#include "docs/swagger_handler.hpp"
#include "ds/record_schema.hpp"
#include "ds/rules.hpp"
#include "ds/validator.hpp"
#include "gateway/api.hpp"
#include "gateway/dispatch.hpp"
#include "helpers/format.hpp"
#include "log/log.hpp"

namespace apigw::gateway {

std::string API::GetCallbackURL(std::string_view id, std::string_view version) const {
  return Sprintf("%s://%s:%d%s", tlsConfig_ ? "https" : "http", args::GetAPIGWExternalHost(),
                 args::GetAPIGWExternalPort(), apic_.OrgsCallback(id, version));
}

void API::RegisterRoutes() {
  apic_.Version = "{apiVersion}";
  ds::SetupCustomValidators();
  const Duration compileTimeout = args::GetCompileTimeout();
  for (const api::Route& route : api::Routes()) {
    const std::string subject = route.Forwarded() ? bgen_->Line(route.Operation.Scope, route.Operation.Task) : "";
    const Duration timeout = api::TimeoutFor(route.Timeout, natsTimeout_, compileTimeout);
    const ds::RecordSchema* record =
        route.Body == api::BodyKind::record || route.Body == api::BodyKind::listOf ? ds::FindRecord(route.Record)
                                                                                   : nullptr;
    if ((route.Body == api::BodyKind::record || route.Body == api::BodyKind::listOf) && !record)
      log::ErrorSync("route %s %s names an unknown body record %s", api::ToString(route.Method), route.Path,
                     route.Record);
    funcHandler f = [this, &route, record, subject, timeout](http::Request& r, http::Response& w,
                                                             ds::RequestParams& p) -> boost::asio::awaitable<void> {
      co_await Endpoint(route, record, subject, timeout, r, w, p);
    };
    http::Handler h = route.Auth == api::AuthMode::purge ? PurgeHandler(std::move(f))
                                                          : Handler(route.Auth == api::AuthMode::on, std::move(f));
    if (auto added = router_.Add(api::ToString(route.Method), route.Path, std::move(h)); !added)
      log::ErrorSync("route %s %s not registered: %v", api::ToString(route.Method), route.Path, added.error());
  }
  // The API documentation, beside the pipeline: no token, served while NATS is down.
  docs::Register(docs::SwaggerInfo());
  router_.AddPrefix("/docs", docs::SwaggerHandler());
}

boost::asio::awaitable<void> API::Endpoint(const api::Route& route, const ds::RecordSchema* record,
                                           const std::string& subject, Duration timeout, http::Request&,
                                           http::Response& w, ds::RequestParams& p) {
  if (route.LogWriteFailure) w.SetWriteFailed(LogReplyLost);
  const std::string version = p.Var("apiversion") ? *p.Var("apiversion") : "";
  ds::QueryMap& query = *p.query;
  switch (route.Endpoint) {
    case api::EndpointKind::login:
    case api::EndpointKind::loginOAuth: {
      if (auto it = query.find("callback"); it == query.end() || it->second.empty())
        query["callback"] = GetCallbackURL("_ID_", version);
      query["oauth"] = route.Endpoint == api::EndpointKind::loginOAuth ? "true" : "false";
      break;
    }
    case api::EndpointKind::refresh: {
      static const std::vector<std::string> kNone;
      auto it = p.headers.find("Authorization");
      const TokenCheck check = CheckToken("refresh", it == p.headers.end() ? kNone : it->second);
      if (check.status != 200) {
        w.SetStatus(check.status);
        co_return;
      }
      p.sessionId = check.sessionId;
      break;
    }
    case api::EndpointKind::callback: {
      const std::string id = p.Var("id") ? *p.Var("id") : "";
      std::string callback = query.contains("callback") ? query["callback"] : "";
      if (!callback.empty()) {
        if (auto at = callback.find("_ID_"); at != std::string::npos) callback.replace(at, 4, id);
      } else {
        callback = GetCallbackURL(id, version);
      }
      query["callback"] = std::move(callback);
      break;
    }
    case api::EndpointKind::basicInvalidation:
      co_await Basic(w, p);
      co_return;
    case api::EndpointKind::forward:
      break;
  }

  std::optional<ds::ErrorMsg> invalid;
  switch (route.Body) {
    case api::BodyKind::record:
    case api::BodyKind::listOf:
      invalid = ds::Validate(p, record, route.Body == api::BodyKind::listOf);
      break;
    case api::BodyKind::deploy:
      invalid = ds::validateDeploy(p);
      break;
    case api::BodyKind::none:
    case api::BodyKind::parsedBody:
      break;
  }
  if (invalid) {
    Respond(w, std::move(*invalid));
    co_return;
  }

  auto body = co_await fetch(Dispatch{*nc_, apiStat_}, w, subject, timeout, p);
  if (!body) co_return;
  switch (route.Success) {
    case api::SuccessShape::body201:
      w.SetStatus(201);
      w.SetBody(std::move(*body));
      break;
    case api::SuccessShape::empty200:
      w.SetStatus(200);
      break;
    case api::SuccessShape::body200:
    case api::SuccessShape::multiStatus:
      w.SetStatus(200);
      w.SetBody(std::move(*body));
      break;
  }
}

}  // namespace apigw::gateway
