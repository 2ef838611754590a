// A small HTTP listener beside the API listener (management interface,
// profiling): one router served on one address, on the caller's io_context,
// until serving fails; then a callback learns why.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "helpers/error.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace apigw::monitoring {

// "host:port" or "[v6]:port" split in two; errors read like the platform's
// ("address localhost: missing port in address").
Result<std::pair<std::string, int>> SplitHostPort(std::string_view address);

// Bounds of a listener beside the API: an idle or silent connection cannot
// stay for ever, and connections cannot take the descriptors the API and
// NATS need. No write timeout: a CPU profile is written after its seconds.
struct ListenerLimits {
  http::Timeouts timeouts{.readHeader = std::chrono::seconds(30),
                          .read = std::chrono::seconds(300),
                          .write = {},
                          .idle = std::chrono::seconds(120)};
  std::size_t maxConnections = 256;
  // Shared with the other listeners: what all connections together may hold
  // of request headers and bodies (http::ServerOptions). None: no such bound.
  std::shared_ptr<http::MemoryBudget> headerBudget, bodyBudget;
};

class Listener {
 public:
  // Serves `router` under `limits` (the TLS handshake gets the shortest of
  // its timeouts), over TLS when tls is given (owned by the caller,
  // outliving the listener).
  Listener(boost::asio::io_context& io, http::Router router, boost::asio::ssl::context* tls,
           const ListenerLimits& limits = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Opens the listener on "host:port".
  Result<> Listen(std::string_view address);
  // Serves on a listening socket opened elsewhere (its descriptor is ours now).
  Result<> Adopt(int fd) { return server_->Adopt(fd); }
  int NativeHandle() const { return server_->NativeHandle(); }
  // Accepts on the io_context until the listener fails or Stop is called;
  // on_end then receives the error that ended it.
  void Serve(std::function<void(Error)> on_end);
  boost::asio::ip::tcp::endpoint LocalEndpoint() const { return server_->LocalEndpoint(); }
  std::string LocalAddress() const { return server_->LocalAddress(); }
  void Stop() { server_->Stop(); }
  std::size_t OpenConnections() const { return server_->OpenConnections(); }

 private:
  boost::asio::io_context& io_;
  std::unique_ptr<http::Router> router_;  // fixed address: the server's handler points at it
  std::unique_ptr<http::Server> server_;
};

}  // namespace apigw::monitoring
