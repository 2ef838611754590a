// The gateway object: the wiring root, one per process. It holds the options
// read once at start-up, builds the parts (NATS connection, subject
// generators, auth and routing-data holders, inbox pool, request pipeline,
// routes, periodic work, listeners) and starts them. It serves no request
// itself: the request path is RequestPipeline's.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/context.hpp"
#include "gateway/config.hpp"
#include "gateway/metrics.hpp"
#include "gateway/pipeline.hpp"
#include "gateway/stats.hpp"
#include "helpers/error.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "invalidation/routing.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/inbox_pool.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/subject.hpp"
#include "messaging/subscriber.hpp"
#include "monitoring/listener.hpp"
#include "monitoring/ticker.hpp"
#include "monitoring/uptime.hpp"
#include "priv/file_limit.hpp"

namespace apigw::gateway {

class API {
 public:
  explicit API(GatewayConfig config, std::shared_ptr<boost::asio::ssl::context> tlsConfig = nullptr);
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // Builds the gateway; waits for NATS as long as it takes.
  Result<> Setup();
  // Serves until the API listener fails (the error, already logged) or a
  // stop request has been drained (no error).
  Result<> Run();

  const std::string& componentID() const { return componentID_; }
  const std::string& hostname() const { return hostname_; }

  // The gateway debug report (JSON), as answered on its debug subject.
  std::string GetDebug();
  // Publishes one liveness ping.
  void SendPing();

 private:
  // Connects, retrying every second without limit.
  void ConnectNats();
  boost::asio::io_context* NatsLoop() const;
  // The request loops, made before NATS connects: the connection is served by one.
  std::vector<boost::asio::io_context*> loops_;
  Result<> SubscribePushes(const messaging::SubjectGenerator& agen);
  Result<> SetupBasicInvalidation();
  boost::asio::awaitable<void> FetchBasicInvalidationData();
  boost::asio::awaitable<void> FetchKeysSessions();
  // Fetches at once, then starts a fetch on every tick of fixed-rate timers
  // and after every reconnect; `ready` once the first fetches are over and
  // a snapshot is installed.
  void Updater(std::function<void()> ready);
  Result<> SubscribeDebug(const messaging::SubjectGenerator& agen);
  // The management interface (when enable-mgmt) and the standalone profiling
  // listener (when pprof names an address), served on io.
  void StartManagement(boost::asio::io_context& io);
  void StartPprof(boost::asio::io_context& io);
  // Their bounds: the connection share and the budgets shared with the API.
  monitoring::ListenerLimits SideListenerLimits() const;
  // The first stop request: stop accepting, report unhealthy, and let what
  // is in flight finish on a thread of its own (FinishDrain).
  void BeginDrain(http::Server& server, int signal);
  // Waits for the open connections, at most the longest request timeout;
  // cuts what is left, closes NATS and stops the request loops.
  void FinishDrain(http::Server& server, Duration bound);

  const GatewayConfig config_;
  std::string componentID_;
  std::string hostname_;
  std::shared_ptr<boost::asio::ssl::context> tlsConfig_;
  http::Router router_;
  std::unique_ptr<messaging::NatsHelper> nc_;
  messaging::SubjectGeneratorPtr bgen_;
  messaging::SubjectGeneratorPtr agen_;
  std::optional<messaging::Subscriber> subscriber_;
  std::shared_ptr<auth::AuthContextHolder> authContext_ = std::make_shared<auth::AuthContextHolder>();
  // Basic invalidation: the routing data and the inbox pool, whose timers run
  // with the periodic work.
  std::shared_ptr<invalidation::BasicInvalidationContext> basicInvalidationContext_ =
      std::make_shared<invalidation::BasicInvalidationContext>();
  messaging::InboxPoolPtr inboxPool_;
  APIInfo apiStat_;
  // Only with the management interface, which serves them: without it
  // nothing on the request path is counted.
  std::shared_ptr<Metrics> metrics_;
  std::unique_ptr<RequestPipeline> pipeline_;
  messaging::NatsOptions natsOpts_;

  // Periodic work (tickers, fetches) runs here, off the request threads; a
  // fetch holds no thread while it waits for the core.
  std::unique_ptr<boost::asio::thread_pool> tasks_ = std::make_unique<boost::asio::thread_pool>(2);
  // Fetches again after each reconnect; ends before tasks_, where it posts them.
  messaging::WatchPtr reconnectWatch_;
  std::unique_ptr<monitoring::Uptime> uptime_;
  std::unique_ptr<monitoring::Ticker> uptimeTicker_;
  std::unique_ptr<monitoring::Ticker> pingTicker_;
  // Gives memory freed after a spike back to the system.
  std::unique_ptr<monitoring::Ticker> memoryTicker_;
  std::optional<messaging::Subscriber> debugSubscriber_;
  std::unique_ptr<monitoring::Listener> mgmt_;
  std::unique_ptr<monitoring::Listener> pprof_;
  // What the connections of every listener may hold of clients' request
  // headers and bodies, together.
  std::shared_ptr<http::MemoryBudget> headerBudget_, bodyBudget_;
  priv::DescriptorShares shares_;  // connections each listener may hold
  // Under a supervisor: the copy whose listeners it inherited, which serves
  // only once ready (until then the copy it replaces does).
  bool inherited_ = false;
  // Set once a stop request came: the management interface reports unhealthy.
  std::shared_ptr<std::atomic<bool>> draining_ = std::make_shared<std::atomic<bool>>(false);
};

// What the process entry does after APIMain: run `api`, or end at once with
// `exitStatus` when there is none (help, version, generated configuration,
// command-line error).
struct MainOutcome {
  std::unique_ptr<API> api;
  int exitStatus = 0;
};

// Parses the options, starts logging and builds the gateway. An error ends
// the process with status 1 after its text is written to standard error.
Result<MainOutcome> APIMain(int argc, const char* const* argv);

}  // namespace apigw::gateway
