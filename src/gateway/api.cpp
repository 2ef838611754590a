// The wiring root: Setup builds the parts in the order they need each other
// and Run serves; between them, what those parts start: the NATS connection,
// the core's pushes and the fetches, the refresh loop and the ping, the
// listeners beside the API, and the drain.
#include "gateway/api.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <thread>

#include "auth/auth.hpp"
#include "debuginfo/memory.hpp"
#include "debuginfo/pprof.hpp"
#include "debuginfo/report.hpp"
#include "gateway/version.hpp"
#include "helpers/format.hpp"
#include "helpers/nuid.hpp"
#include "http/run_loop.hpp"
#include "http/server.hpp"
#include "invalidation/routing.hpp"
#include "log/log.hpp"
#include "messaging/nats_wrapper.hpp"
#include "messaging/subscriber.hpp"
#include "monitoring/management.hpp"
#include "monitoring/ping.hpp"
#include "priv/file_limit.hpp"
#include "priv/handover.hpp"
#include "priv/stop_signals.hpp"

namespace apigw::gateway {
namespace {

namespace asio = boost::asio;

// Free pages kept by the allocator for the next burst: what a busy second
// of requests reuses, so that the release costs no system calls under a
// steady load. Once a second has passed without a request, none are kept.
constexpr std::size_t kKeepFreeMemory = 16u << 20;
constexpr auto kBusyFor = std::chrono::seconds(1);

std::string ReadHostname(const std::string& componentID) {
  char buf[256];
  if (gethostname(buf, sizeof buf) == 0) {
    buf[sizeof buf - 1] = '\0';
    return buf;
  }
  const Error err = Errorf("hostname: %s", std::string_view(strerror(errno)));
  log::Warning("could not read hostname: %v", err);
  return Sprintf("%s-%s", "api-gw", componentID);
}

// Starts `fetch` as a task of its own on every tick, `period` apart whatever
// each fetch takes: a fetch waits on no thread and its timeout bounds it, so
// slow ones overlap a little instead of piling up. A tick the executor was
// too busy to serve in time is skipped, not made up in a burst.
asio::awaitable<void> EveryTick(Duration period, std::function<asio::awaitable<void>()> fetch) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto next = std::chrono::steady_clock::now() + period;
  while (true) {
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(ex, fetch(), asio::detached);
    next += period;
    if (const auto now = std::chrono::steady_clock::now(); next <= now) next = now + period;
  }
}

// GET /metrics: the Prometheus text format.
asio::awaitable<void> ServeMetrics(std::shared_ptr<const Metrics> metrics, http::Response& w) {
  w.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.SetBody(metrics->Render());
  co_return;
}

}  // namespace

API::API(GatewayConfig config, std::shared_ptr<boost::asio::ssl::context> tlsConfig)
    : config_(std::move(config)), tlsConfig_(std::move(tlsConfig)) {}
API::~API() = default;

Result<> API::Setup() {
  uptime_ = std::make_unique<monitoring::Uptime>();
  uptimeTicker_ = std::make_unique<monitoring::Ticker>(tasks_->get_executor(), std::chrono::seconds(10),
                                                       [u = uptime_.get()] { u->syncTime(); });
  uptimeTicker_->Start();

  componentID_ = NextNuid();
  hostname_ = ReadHostname(componentID_);

  auto opts = messaging::ClientOpts(config_.natsTimeout, config_.natsReconnectTime, config_.natsPingInterval,
                                    config_.natsCA, config_.natsClientCert, config_.natsClientKey, config_.natsToken,
                                    "apigw", config_.natsInsecureTLS, static_cast<int>(config_.natsPingOuts));
  if (opts.err) return Fail(*opts.err);
  natsOpts_ = std::move(opts.options);
  log::Info("Starting Tolmere Controller Component: apigw (nats-name: %s)", opts.name);

  auto bgen = messaging::NewKernos();
  if (!bgen) return Fail(Errorf("failed to get kernos NATS subject, %w", bgen.error()));
  bgen_ = *bgen;
  auto agen = messaging::NewAPIGW();
  if (!agen) return Fail(Errorf("failed to get subject generator for APIGW, %w", agen.error()));
  agen_ = *agen;

  // The request loops exist before NATS connects: the connection is served by one.
  // They are never destroyed (see Run).
  if (loops_.empty()) {
    // One per CPU the process may run on: a gateway pinned to two cores (taskset, a
    // container's cpuset) runs two loops, not one per core of the machine.
    const auto threads = static_cast<unsigned>(std::max(1, debuginfo::CPUCount()));
    for (unsigned i = 0; i < threads; ++i) loops_.push_back(new boost::asio::io_context(1));
  }
  ConnectNats();
  if (auto subscribed = SubscribePushes(*agen_); !subscribed) return subscribed;
  if (auto subscribed = SubscribeDebug(*agen_); !subscribed) return subscribed;

  if (auto ready = SetupBasicInvalidation(); !ready) return ready;
  if (!headerBudget_) {
    headerBudget_ = std::make_shared<http::MemoryBudget>(config_.headerBudget, config_.headerFreeEach);
    bodyBudget_ = std::make_shared<http::MemoryBudget>(config_.bodyBudget, config_.bodyFreeEach);
  }
  if (config_.mgmt && !metrics_) {
    metrics_ = std::make_shared<Metrics>(kVersion, Revision());
    // The listeners beside the API exist before the management thread
    // serves its first scrape, and for good.
    auto others = [this] {
      std::vector<std::pair<std::string, std::size_t>> out;
      if (mgmt_) out.emplace_back("management", mgmt_->OpenConnections());
      if (pprof_) out.emplace_back("pprof", pprof_->OpenConnections());
      return out;
    };
    metrics_->SetSources({.nc = nc_.get(),
                          .auth = authContext_.get(),
                          .routing = basicInvalidationContext_.get(),
                          .pool = inboxPool_.get(),
                          .headerBudget = headerBudget_.get(),
                          .bodyBudget = bodyBudget_.get(),
                          .otherListeners = others});
  }
  pipeline_ = std::make_unique<RequestPipeline>(*nc_, *authContext_, *basicInvalidationContext_, *inboxPool_, config_,
                                                apiStat_, metrics_.get());

  if (pingTicker_) pingTicker_->Stop();
  pingTicker_ =
      std::make_unique<monitoring::Ticker>(tasks_->get_executor(), std::chrono::seconds(5), [this] { SendPing(); });
  pingTicker_->Start();

  pipeline_->RegisterRoutes(router_, *bgen_, *agen_);
  return {};
}

// The first request loop serves the NATS socket. APIGW_NATS_LIBRARY_THREADS
// builds the library's reader thread instead, for the load benchmark's
// comparison.
boost::asio::io_context* API::NatsLoop() const {
#ifdef APIGW_NATS_LIBRARY_THREADS
  return nullptr;
#else
  return loops_.front();
#endif
}

void API::ConnectNats() {
  // NATS being away only delays start-up, and start-up has nothing else to
  // do meanwhile: retry every second, warn now and then.
  while (true) {
    // Every further request loop gets a connection of its own for its
    // requests to the core.
    std::span<boost::asio::io_context* const> lanes;
    if (NatsLoop() != nullptr) lanes = std::span(loops_).subspan(1);
    auto nc = messaging::ConnectNats(config_.natsServer, natsOpts_, NatsLoop(), lanes);
    if (nc) {
      nc_ = std::move(*nc);
      return;
    }
    if (std::time(nullptr) % 5 == 0) log::Warning("unable to connect to NATS: %v (retrying)", nc.error());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

Result<> API::SubscribePushes(const messaging::SubjectGenerator& agen) {
  auto sub = messaging::NewSubscriber(*nc_);
  sub.AddPayload<std::shared_ptr<auth::Auth>>(agen.APIGWKeyUpdate(), auth::UpdateKeysSessionsHandler(authContext_));
  sub.AddPayload<std::shared_ptr<ds::BasicInvalidationData>>(
      agen.APIGWBasicInvalidationUpdate(), invalidation::UpdateBasicInvalidationDataHandler(basicInvalidationContext_));
  if (sub.Err()) return Fail(*sub.Err());
  subscriber_.emplace(std::move(sub));  // the subscriptions live as long as the gateway
  return {};
}

Result<> API::SetupBasicInvalidation() {
  auto pool = messaging::NewInboxPool(*nc_, tasks_->get_executor(),
                                      {.initialSize = 100,
                                       .maxCapacity = 2000,
                                       .scaleDelta = 100,
                                       .scaleDownTicker = std::chrono::seconds(5),
                                       .removalTicker = std::chrono::seconds(60),
                                       .scaleUpThreshold = 60});
  if (!pool) return Fail(Errorf("failed to setup NATS inboxes for basic invalidation, %w", pool.error()));
  inboxPool_ = std::move(*pool);
  return {};
}

boost::asio::awaitable<void> API::FetchKeysSessions() {
  return auth::FetchKeysSessions(*nc_, *authContext_, *bgen_, std::string(kVersion));
}

boost::asio::awaitable<void> API::FetchBasicInvalidationData() {
  return invalidation::FetchBasicInvalidationData(*nc_, *basicInvalidationContext_, *bgen_, std::string(kVersion));
}

void API::Updater(std::function<void()> ready) {
  const asio::any_io_executor ex = tasks_->get_executor();
  // Pushes sent while the connection was down never arrive: a session ended
  // meanwhile would stay valid until the next tick. The timers keep their pace.
  reconnectWatch_ = nc_->WatchReconnect([this, ex] {
    asio::post(ex, [this, ex] {
      if (metrics_) metrics_->ReconnectRefresh();
      asio::co_spawn(ex, FetchKeysSessions(), asio::detached);
      asio::co_spawn(ex, FetchBasicInvalidationData(), asio::detached);
    });
  });
  asio::co_spawn(
      ex,
      [this, ex, ready = std::move(ready)]() -> asio::awaitable<void> {
        // In order, each to its end; named locals: temporaries must not live
        // across a co_await (g++ 12).
        auto keys = FetchKeysSessions();
        co_await std::move(keys);
        auto routing = FetchBasicInvalidationData();
        co_await std::move(routing);
        SendPing();
        // Ready with a snapshot: from the fetch, else from the core's next push.
        asio::co_spawn(
            ex,
            [this, ready]() -> asio::awaitable<void> {
              asio::steady_timer wait(co_await asio::this_coro::executor);
              while (!authContext_->HasSnapshot()) {
                wait.expires_after(std::chrono::milliseconds(50));
                co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
              }
              if (ready) ready();
            },
            asio::detached);
        asio::co_spawn(ex, EveryTick(std::chrono::seconds(60), [this] { return FetchKeysSessions(); }), asio::detached);
        // A period of 0 never ticks.
        if (const Duration sync = config_.basicInvalidationSyncInterval; sync > Duration::zero()) {
          asio::co_spawn(ex, EveryTick(sync, [this] { return FetchBasicInvalidationData(); }), asio::detached);
        }
      },
      asio::detached);
}

void API::SendPing() {
  monitoring::SendPing(*nc_, {.component = "api-gw",
                              .componentId = componentID_,
                              .hostname = hostname_,
                              .valid = false,
                              .version = std::string(kVersion)});
}

Result<> API::Run() {
  // One io_context per core, each run by one thread: a connection and the
  // requests it waits on stay on one thread, with no strand and no
  // hand-over between threads.
  // The contexts are never destroyed: a late NATS callback may still post
  // to one while the process ends.
  const unsigned threads = static_cast<unsigned>(loops_.size());
  std::vector<boost::asio::io_context*> raw = loops_;
  boost::asio::io_context& io = *raw.front();
  // Contexts without a connection yet must not run out of work.
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep;
  for (auto* c : raw) keep.push_back(boost::asio::make_work_guard(*c));

  // Management and profiling on a thread of their own: a busy request
  // thread must not delay a health check.
  // Slow clients holding every connection must leave descriptors for
  // NATS, the logs and each other listener: each listener has a share.
  shares_ = priv::ShareDescriptors(priv::OpenDescriptors());
  auto* mgmtIo = new boost::asio::io_context(1);
  StartPprof(*mgmtIo);
  StartManagement(*mgmtIo);
  std::thread([mgmtIo] {
    auto work = boost::asio::make_work_guard(*mgmtIo);
    http::RunLoop(*mgmtIo, "management");
  }).detach();
  log::Debug("starting API-GW on %s %d", config_.httpHost, config_.httpPort);
  // A copy that takes over from another serves once it has what it needs:
  // until then the copy it replaces answers on the same socket.
  const std::optional<int> inherited = priv::TakeInheritedListener("api");
  inherited_ = inherited.has_value();
  auto gate = std::make_shared<boost::asio::steady_timer>(io, boost::asio::steady_timer::time_point::max());
  Updater([gate, &io] {
    boost::asio::post(io, [gate] { gate->cancel(); });
    priv::TellReady();
  });
  // tcmalloc returns free pages only while other memory is being freed: the
  // pages of a burst stayed with the process for good (187 MB after a 187 MB
  // spike, 175 MB with a release rate of 10; 39-53 MB with this, idle 18 MB).
  // At rest each loop's thread cache goes back too, or its free objects
  // would hold their pages (10,000 idle keep-alive connections: 7.1 KB
  // each with 16 MiB kept, 5.1-5.4 KB with this).
  if (!memoryTicker_) {
    http::SetQuietHook(&debuginfo::ReturnThreadCache);
    memoryTicker_ = std::make_unique<monitoring::Ticker>(tasks_->get_executor(), std::chrono::seconds(1), [] {
      const bool busy = std::chrono::steady_clock::now() - http::LastRequestWait() < kBusyFor;
      debuginfo::ReturnFreeMemory(busy ? kKeepFreeMemory : 0);
    });
    memoryTicker_->Start();
  }

  http::ServerOptions options;
  options.serverHeader = std::string(ServerHeader());
  options.tls = tlsConfig_.get();
  options.maxConnections = shares_.api;
  options.headerBudget = headerBudget_;
  options.bodyBudget = bodyBudget_;
  if (metrics_) options.observer = metrics_->HttpObserver(router_.Names(), pipeline_->RouteClasses());
  http::Server server(
      raw, [this](http::Request& r, http::Response& w) { return router_.Serve(r, w); }, options);
  if (inherited) {
    if (auto adopted = server.Adopt(*inherited); !adopted) {
      log::ErrorSync("failed to create TCP listener, %v", adopted.error());
      return adopted;
    }
  } else if (auto listening = server.Listen(config_.httpHost, static_cast<int>(config_.httpPort)); !listening) {
    log::ErrorSync("failed to create TCP listener, %v", listening.error());
    return listening;
  } else {
    priv::HandUpListener("api", server.NativeHandle());
  }
  const bool tls = tlsConfig_ != nullptr;
  log::Info("API listening on %s (%s)%s", server.LocalAddress(), tls ? "TLS" : "plain HTTP",
            inherited ? ", from the supervisor" : "");
  Error ended("http: serving stopped");
  boost::asio::co_spawn(
      io,
      [&, gate]() -> boost::asio::awaitable<void> {
        if (inherited_) co_await gate->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        ended = co_await server.Serve();
        // A drain closed the listener on purpose; FinishDrain ends the loops.
        if (draining_->load()) co_return;
        if (tls) log::ErrorSync("failed to start HTTPS server %v", ended);
        else log::ErrorSync("failed to start HTTP server %v", ended);
        for (auto* c : raw) c->stop();
      },
      boost::asio::detached);
  priv::SetStopHandler([this, &server](int signal) { BeginDrain(server, signal); });

  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([c = raw[i]] { http::RunLoop(*c, "api"); });
  http::RunLoop(io, "api");
  for (auto& t : pool) t.join();
  if (draining_->load()) return {};
  return Fail(ended);
}

monitoring::ListenerLimits API::SideListenerLimits() const {
  monitoring::ListenerLimits limits;
  if (shares_.side > 0) limits.maxConnections = shares_.side;
  limits.headerBudget = headerBudget_;
  limits.bodyBudget = bodyBudget_;
  return limits;
}

void API::StartManagement(boost::asio::io_context& io) {
  if (!config_.mgmt) {
    log::Info("Not starting management interface.");
    return;
  }
  monitoring::Management m;
  m.pprof = config_.pprof;
  messaging::NatsHelper* nc = nc_.get();
  m.checks.emplace("nats", [nc](const http::Request&) { return nc->IsConnected(); });
  m.draining = draining_;
  m.limits = SideListenerLimits();
  // A reloaded copy serves on the socket its supervisor holds.
  if (auto fd = priv::TakeInheritedListener("management")) m.inherited = *fd;
  if (metrics_) {
    m.endpoints.emplace("GET /metrics",
                        [metrics = metrics_](http::Request&, http::Response& w) { return ServeMetrics(metrics, w); });
  }
  const std::string address = Sprintf("%s:%d", config_.mgmtHost, config_.mgmtPort);
  const bool tls = config_.mgmtTLS;
  log::InfoSync("Starting mgmt interface on (TLS: %v): %s", tls, address);
  // Without its management interface the gateway is not manageable: end.
  // A copy replaced by the next one closes it on purpose while it drains.
  auto failed = [draining = draining_](const Error& err) {
    if (draining->load()) return;
    log::ErrorSync("Failed to start management (no TLS) api-gw interface, %v", err);
    std::fflush(nullptr);
    std::_Exit(1);
  };
  auto listener = m.Serve(io, address, tls ? tlsConfig_.get() : nullptr, failed);
  if (!listener) failed(listener.error());
  mgmt_ = std::move(*listener);
  if (m.inherited < 0) priv::HandUpListener("management", mgmt_->NativeHandle());
}

void API::StartPprof(boost::asio::io_context& io) {
  const std::string& address = config_.pprofHostPort;
  if (address.empty()) return;
  log::Info("Starting pprof debug on %s", address);
  http::Router router;
  debuginfo::AddPprofRoutes(router);
  auto listener = std::make_unique<monitoring::Listener>(io, std::move(router), nullptr, SideListenerLimits());
  // The gateway serves on without its profiler (one replaced by the next
  // copy closes it on purpose).
  auto failed = [draining = draining_](const Error& err) {
    if (!draining->load()) log::Error("failed to start pprof listener: %v", err);
  };
  const std::optional<int> inherited = priv::TakeInheritedListener("pprof");
  if (auto listening = inherited ? listener->Adopt(*inherited) : listener->Listen(address); !listening) {
    failed(listening.error());
    return;
  }
  if (!inherited) priv::HandUpListener("pprof", listener->NativeHandle());
  listener->Serve(failed);
  pprof_ = std::move(listener);
}

void API::BeginDrain(http::Server& server, int signal) {
  if (draining_->exchange(true)) return;
  // The longest a request may wait for the core under the options; the
  // fixed debug wait is left out, as a stop must not take ten minutes.
  const Duration bound = std::max(config_.natsTimeout, config_.compileTimeout);
  server.Drain();
  // Replaced by a new copy on the same sockets: its listeners answer from
  // now on, a health check included.
  if (signal == SIGUSR2) {
    if (mgmt_) mgmt_->Stop();
    if (pprof_) pprof_->Stop();
  }
  // Synchronous, as the rest of the drain's lines: the process may end soon after.
  log::InfoSync("draining: %s received; refusing new connections, finishing %d open within %v",
                priv::SignalName(signal), server.OpenConnections(), bound);
  std::thread([this, &server, bound] { FinishDrain(server, bound); }).detach();
}

void API::FinishDrain(http::Server& server, Duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (server.OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (const std::size_t left = server.OpenConnections(); left > 0) {
    log::InfoSync("draining: %v passed; cutting %d connections still open", bound, left);
    server.Stop();
  }
  // Requests published so far reach the server before the connection goes.
  if (auto flushed = nc_->Flush(); !flushed) log::InfoSync("draining: NATS flush: %v", flushed.error());
  nc_->Close();
  log::InfoSync("drained: ending");
  for (auto* c : loops_) c->stop();
}

}  // namespace apigw::gateway
