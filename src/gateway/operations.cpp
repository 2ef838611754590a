// Operations support of the gateway: the refresh loop on fixed-rate timers,
// the liveness ping, the management interface and the standalone profiling
// listener.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "debuginfo/pprof.hpp"
#include "gateway/api.hpp"
#include "gateway/version.hpp"
#include "helpers/format.hpp"
#include "log/log.hpp"
#include "monitoring/management.hpp"
#include "monitoring/ping.hpp"
#include "priv/handover.hpp"

namespace apigw::gateway {
namespace {

namespace asio = boost::asio;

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

void API::SendPing() {
  monitoring::SendPing(*nc_, {.Component = "api-gw",
                              .ComponentID = componentID_,
                              .Hostname = hostname_,
                              .Valid = false,
                              .Version = std::string(kVersion)});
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
        asio::co_spawn(ex, EveryTick(std::chrono::seconds(60), [this] { return FetchKeysSessions(); }),
                       asio::detached);
        // A period of 0 never ticks.
        if (const Duration sync = config_.basicInvalidationSyncInterval; sync > Duration::zero()) {
          asio::co_spawn(ex, EveryTick(sync, [this] { return FetchBasicInvalidationData(); }), asio::detached);
        }
      },
      asio::detached);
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
  m.Pprof = config_.pprof;
  messaging::NatsHelper* nc = nc_.get();
  m.Checks.emplace("nats", [nc](const http::Request&) { return nc->IsConnected(); });
  m.Draining = draining_;
  m.Limits = SideListenerLimits();
  // A reloaded copy serves on the socket its supervisor holds.
  if (auto fd = priv::TakeInheritedListener("management")) m.Inherited = *fd;
  if (metrics_) {
    m.Endpoints.emplace("GET /metrics", [metrics = metrics_](http::Request&, http::Response& w) {
      return ServeMetrics(metrics, w);
    });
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
  if (m.Inherited < 0) priv::HandUpListener("management", mgmt_->NativeHandle());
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

}  // namespace apigw::gateway
