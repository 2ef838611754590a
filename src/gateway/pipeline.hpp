// The request pipeline every route but /docs runs through, and the endpoint
// functions behind it. It is given everything it uses: the NATS connection,
// the auth and routing-data holders, the inbox pool, the options and the
// dispatch statistics; so a test can drive it with a fake connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/calls.hpp"
#include "api/route.hpp"
#include "auth/context.hpp"
#include "ds/record_schema.hpp"
#include "ds/request_params.hpp"
#include "gateway/config.hpp"
#include "gateway/metrics.hpp"
#include "gateway/reply.hpp"
#include "gateway/stats.hpp"
#include "helpers/duration.hpp"
#include "http/handler.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "invalidation/fan_out.hpp"
#include "invalidation/routing.hpp"
#include "messaging/inbox_pool.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/subject.hpp"

namespace apigw::gateway {

// An endpoint function: runs after the pipeline with the request parameter
// map, which holds everything of the request it may use.
using funcHandler = std::function<boost::asio::awaitable<void>(http::Response&, ds::RequestParams&)>;

// A route's own step once the body is read; it may fill the map.
using BodyCheck = StepResult<> (*)(const auth::AuthContextHolder& auth, ds::RequestParams& p);

class RequestPipeline {
 public:
  RequestPipeline(messaging::NatsHelper& nc, const auth::AuthContextHolder& auth,
                  const invalidation::BasicInvalidationContext& routing, messaging::InboxPool& pool,
                  const GatewayConfig& config, APIInfo& stats, Metrics* metrics = nullptr);
  RequestPipeline(const RequestPipeline&) = delete;
  RequestPipeline& operator=(const RequestPipeline&) = delete;

  // Every route of the table, then the documentation. `kernos` names the
  // core's subjects, `apigw` the gateway's own.
  void RegisterRoutes(http::Router& router, const messaging::SubjectGenerator& kernos,
                      const messaging::SubjectGenerator& apigw);
  // The latency class of every route registered, in the router's order.
  const std::vector<RouteClass>& RouteClasses() const { return routeClasses_; }

  // The pipeline around an endpoint function (authentication on or off).
  http::Handler Handler(bool auth, funcHandler f);
  // The pipeline of basic invalidation: authentication and the gateway permission.
  http::Handler PurgeHandler(funcHandler f);

 private:
  struct Checks {
    bool auth = false;
    BodyCheck afterBody = nullptr;
    // The body goes to the core inside the request map, which must fit in
    // one NATS message; otherwise (basic invalidation) it is checked here.
    bool forwarded = true;
  };
  // What an endpoint of the table needs, fixed at registration.
  struct Target {
    const api::Route& route;
    const ds::RecordSchema* record;  // the body record, if the route has one
    std::string subject;             // empty when not forwarded
    Duration timeout;
    Metrics::CoreSubject* metrics;   // none when not forwarded or not counted
  };

  boost::asio::awaitable<void> doHandle(const Checks& c, http::Request& r, http::Response& w, const funcHandler& f);

  // The steps, in the order doHandle runs them.
  StepResult<> Ready() const;
  static void CollectHeaders(const http::Request& r, ds::RequestParams& p);
  StepResult<> Authenticate(ds::RequestParams& p) const;
  void ResolveClient(const http::Request& r, ds::RequestParams& p) const;
  static StepResult<> CheckParams(const http::Request& r, ds::RequestParams& p);
  static StepResult<> CheckVersion(const ds::RequestParams& p, http::Response& w);
  // The most the body step reads: max-body-size, or less where the body
  // could not go on anyway (what a NATS message carries of a forwarded
  // body, the bound of an invalidation body).
  struct BodyLimit {
    std::int64_t bytes = 0;  // 0: none
    bool configured = true;  // false: the lower bound of the route
  };
  BodyLimit BodyLimitOf(const Checks& c, const http::Request& r) const;
  StepResult<> TakeBody(Result<std::string> body, const Checks& c, BodyLimit limit, const http::Request& r,
                        ds::RequestParams& p) const;

  boost::asio::awaitable<void> Endpoint(const Target& t, http::Response& w, ds::RequestParams& p);
  // The endpoint of basic invalidation: fan-out, reply, statistics.
  boost::asio::awaitable<void> Basic(http::Response& w, ds::RequestParams& p);
  std::string GetCallbackURL(std::string_view id, std::string_view version) const;

  messaging::NatsHelper& nc_;
  const auth::AuthContextHolder& auth_;
  const invalidation::BasicInvalidationContext& routing_;
  messaging::InboxPool& pool_;
  const GatewayConfig& config_;
  api::Calls apic_;
  std::string basicInvalidationSubject_;  // the statistics key of Basic
  APIInfo& stats_;
  Metrics* const metrics_;  // none: nothing is counted
  std::vector<RouteClass> routeClasses_;
};

}  // namespace apigw::gateway
