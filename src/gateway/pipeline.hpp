// The request pipeline every route but /docs runs through, and the endpoint
// behind it. Each row of the route table is registered as one RouteHandler:
// the row's checks, then its endpoint. The pipeline is given everything it
// uses: the NATS connection, the auth and routing-data holders, the inbox
// pool, the options and the dispatch statistics; so a test can drive it with
// a fake connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/calls.hpp"
#include "api/route.hpp"
#include "auth/context.hpp"
#include "auth/validator.hpp"
#include "ds/record_schema.hpp"
#include "ds/request_params.hpp"
#include "gateway/config.hpp"
#include "gateway/metrics.hpp"
#include "gateway/reply.hpp"
#include "gateway/stats.hpp"
#include "helpers/duration.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "invalidation/routing.hpp"
#include "messaging/inbox_pool.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/subject.hpp"

namespace apigw::gateway {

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

 private:
  // What the pipeline checks before the endpoint, from the row's AuthMode.
  struct Checks {
    bool auth = false;
    BodyCheck afterBody = nullptr;
    // The body goes to the core inside the request map, which must fit in
    // one NATS message; otherwise (basic invalidation) it is checked here.
    bool forwarded = true;
  };
  static Checks ChecksOf(api::AuthMode mode);
  // What an endpoint of the table needs, fixed at registration.
  struct Target {
    const api::Route& route;
    const ds::RecordSchema* record;  // the body record, if the route has one
    std::string subject;             // empty when not forwarded
    Duration timeout;
    Metrics::CoreSubject* metrics;  // none when not forwarded or not counted
  };
  Target TargetOf(const api::Route& route, const messaging::SubjectGenerator& kernos) const;

  // One row as the router serves it. It hands doHandle's coroutine on rather
  // than awaiting it in one of its own: one coroutine frame less per request.
  // The router keeps it as long as the route, so doHandle may hold on to its
  // checks and target.
  struct RouteHandler {
    RequestPipeline& pipeline;
    Checks checks;
    Target target;
    boost::asio::awaitable<void> operator()(http::Request& r, http::Response& w) const {
      return pipeline.doHandle(checks, target, r, w);
    }
  };

  boost::asio::awaitable<void> doHandle(const Checks& c, const Target& t, http::Request& r, http::Response& w);

  // The steps, in the order doHandle runs them.
  StepResult<> Ready() const;
  static void CollectHeaders(const http::Request& r, ds::RequestParams& p);
  StepResult<> Authenticate(ds::RequestParams& p) const;
  // The token check, of an access token here and of the refresh route's
  // refresh token: counted, and on success the session goes into the map.
  auth::TokenValidation CheckToken(std::string_view scheme, ds::RequestParams& p) const;
  void ResolveClient(const http::Request& r, ds::RequestParams& p) const;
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
  static StepResult<> CheckParams(const http::Request& r, ds::RequestParams& p);
  static StepResult<> CheckVersion(const ds::RequestParams& p, http::Response& w);

  // The endpoint: the row's own handling, its body record, then fetch.
  boost::asio::awaitable<void> Endpoint(const Target& t, http::Response& w, ds::RequestParams& p);
  std::string GetCallbackURL(std::string_view id, std::string_view version) const;
  // The endpoint of basic invalidation: fan-out, reply, statistics.
  boost::asio::awaitable<void> Basic(http::Response& w, ds::RequestParams& p);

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

// Basic invalidation's step once the body is read: parses "body" once and,
// when the caller may send it, stores the record (domain normalised) under
// "parsedBody". A caller of no organisation may send anything; any other is
// refused 403 for a broadcast, a missing permission, then a domain its
// organisation does not have.
StepResult<> CheckPurge(const auth::AuthContextHolder& auth, ds::RequestParams& p);

}  // namespace apigw::gateway
