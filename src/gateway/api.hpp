// The gateway object: one per process, built by Setup from the options, owner
// of the NATS connection, the subject generators, the auth snapshot, the
// request statistics, the routes and the API listener.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <string>

#include "api/calls.hpp"
#include "api/route.hpp"
#include "auth/context.hpp"
#include "ds/record_schema.hpp"
#include "ds/request_params.hpp"
#include "gateway/clientip.hpp"
#include "gateway/stats.hpp"
#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "invalidation/fan_out.hpp"
#include "invalidation/routing.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/inbox_pool.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/subject.hpp"
#include "messaging/subscriber.hpp"
#include "monitoring/listener.hpp"
#include "monitoring/ticker.hpp"
#include "monitoring/uptime.hpp"

namespace apigw::gateway {

// An endpoint function: runs after the pipeline with the request parameter map.
using funcHandler = std::function<boost::asio::awaitable<void>(http::Request&, http::Response&, ds::RequestParams&)>;

class API {
 public:
  explicit API(std::shared_ptr<boost::asio::ssl::context> tlsConfig = nullptr);
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // Builds the gateway from the parsed options; waits for NATS as long as it takes.
  Result<> Setup();
  // Serves until the API listener fails or the process ends; the error that
  // ended serving (already logged).
  Result<> Run();

  const std::string& componentID() const { return componentID_; }
  const std::string& hostname() const { return hostname_; }

  // The gateway debug report (JSON), as answered on its debug subject.
  std::string GetDebug();
  // Publishes one liveness ping.
  void SendPing();

  // The request pipeline around an endpoint function (authentication on or off).
  http::Handler Handler(bool auth, funcHandler f);
  // The pipeline of basic invalidation: authentication and the gateway permission.
  http::Handler PurgeHandler(funcHandler f);

 private:
  struct PipelineOptions {
    bool auth = false;
    bool purge = false;
  };
  boost::asio::awaitable<void> doHandle(PipelineOptions o, http::Request& r, http::Response& w,
                                        const funcHandler& f);
  boost::asio::awaitable<void> Endpoint(const api::Route& route, const ds::RecordSchema* record,
                                        const std::string& subject, Duration timeout, http::Request& r,
                                        http::Response& w, ds::RequestParams& p);
  std::string GetCallbackURL(std::string_view id, std::string_view version) const;

  // The token check: 200 and the session id, or the status and message to answer with.
  struct TokenCheck {
    int status = 401;
    std::string error;
    std::string sessionId;
  };
  TokenCheck CheckToken(std::string_view kind, std::span<const std::string> authorization);

  Result<> ConnectNats();
  Result<> SubscribePushes(const messaging::SubjectGenerator& agen);
  void RegisterRoutes();
  Result<> SetupBasicInvalidation();
  boost::asio::awaitable<void> FetchBasicInvalidationData();
  // The endpoint of basic invalidation: fan-out, reply, statistics.
  boost::asio::awaitable<void> Basic(http::Response& w, ds::RequestParams& p);
  // Step 8 of the pipeline on the basic invalidation route: the body, the
  // broadcast right, the gateway permission and the domain's owner. Answers
  // and returns nothing when the request is refused.
  std::optional<ds::BasicInvalidationRequest> checkPurge(http::Response& w, const ds::RequestParams& p);
  boost::asio::awaitable<void> FetchKeysSessions();
  // Fetches at once, then starts a fetch on every tick of fixed-rate timers.
  void Updater();
  Result<> SubscribeDebug(const messaging::SubjectGenerator& agen);
  // The management interface (when enable-mgmt) and the standalone profiling
  // listener (when pprof names an address), served on io.
  void StartManagement(boost::asio::io_context& io);
  void StartPprof(boost::asio::io_context& io);

  std::string componentID_;
  std::string hostname_;
  std::shared_ptr<boost::asio::ssl::context> tlsConfig_;
  api::Calls apic_;
  http::Router router_;
  std::unique_ptr<messaging::NatsHelper> nc_;
  messaging::SubjectGeneratorPtr bgen_;
  messaging::SubjectGeneratorPtr agen_;
  std::optional<messaging::Subscriber> subscriber_;
  std::shared_ptr<auth::AuthContextHolder> authContext_ = std::make_shared<auth::AuthContextHolder>();
  // Basic invalidation: the routing data, the inbox pool and the fan-out
  // function Basic calls (tests may put another in its place). The pool's
  // timers run with the periodic work.
  std::shared_ptr<invalidation::BasicInvalidationContext> basicInvalidationContext_ =
      std::make_shared<invalidation::BasicInvalidationContext>();
  messaging::InboxPoolPtr inboxPool_;
  std::function<boost::asio::awaitable<invalidation::FanOutResult>(API&, const ds::RequestParams&)>
      basicInvalidation_;
  APIInfo apiStat_;
  TrustedProxies trustedProxies_;
  messaging::NatsOptions natsOpts_;
  Duration natsTimeout_{0};

  // Periodic work (tickers, fetches) runs here, off the request threads; a
  // fetch holds no thread while it waits for the core.
  std::unique_ptr<boost::asio::thread_pool> tasks_ = std::make_unique<boost::asio::thread_pool>(2);
  std::unique_ptr<monitoring::Uptime> uptime_;
  std::unique_ptr<monitoring::Ticker> uptimeTicker_;
  std::unique_ptr<monitoring::Ticker> pingTicker_;
  std::optional<messaging::Subscriber> debugSubscriber_;
  std::unique_ptr<monitoring::Listener> mgmt_;
  std::unique_ptr<monitoring::Listener> pprof_;
};

// What the process entry does after APIMain: run `api`, or end at once with
// `exit_status` when there is none (help, version, generated configuration,
// command-line error).
struct MainOutcome {
  std::unique_ptr<API> api;
  int exit_status = 0;
};

// Parses the options and builds the gateway. An error ends the process with
// status 1 after its text is written to standard error.
Result<MainOutcome> APIMain(int argc, const char* const* argv);

}  // namespace apigw::gateway
