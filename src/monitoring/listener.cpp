/*
 * Turns a listen address into a running HTTP server. An address is split into host and port before
 * the server opens it, and Serve then starts the accept loop as a detached coroutine on the
 * caller's io_context. A listener therefore needs a successful Listen or Adopt before Serve.
 */
#include "monitoring/listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <charconv>

#include "helpers/format.hpp"

namespace apigw::monitoring {

Result<std::pair<std::string, int>> SplitHostPort(std::string_view address) {
  // The last colon separates the port, so "[::1]:8080" gives "::1" and 8080, while a bare "::1" is
  // refused for the colon left in its host. ":8080" passes with an empty host.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return Fail(Sprintf("address %s: missing port in address", address));
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return Fail(Sprintf("address %s: missing ']' in address", address));
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail(Sprintf("address %s: too many colons in address", address));
  }
  int port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit without an error, so the end check is what refuses
  // "80x". Port 0 is accepted.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535)
    return Fail(Sprintf("listen tcp: address %s: invalid port", address));
  return std::pair<std::string, int>(std::string(host), port);
}

Listener::Listener(boost::asio::io_context& io, http::Router router, boost::asio::ssl::context* tls,
                   const ListenerLimits& limits)
    : io_(io), router_(std::make_unique<http::Router>(std::move(router))) {
  http::ServerOptions options;
  options.timeouts = limits.timeouts;
  options.maxConnections = limits.maxConnections;
  options.headerBudget = limits.headerBudget;
  options.bodyBudget = limits.bodyBudget;
  options.tls = tls;
  // The handler keeps this pointer; router_ is declared before server_ and so is destroyed after
  // it.
  const http::Router* r = router_.get();
  server_ = std::make_unique<http::Server>(
      io_, [r](http::Request& req, http::Response& res) { return r->Serve(req, res); }, options);
}

Listener::~Listener() = default;

Result<> Listener::Listen(std::string_view address) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  return server_->Listen(hp->first, hp->second);
}

void Listener::Serve(std::function<void(Error)> on_end) {
  // The coroutine captures a plain pointer, which does not prolong the server's life.
  http::Server* server = server_.get();
  boost::asio::co_spawn(
      io_,
      [server, on_end = std::move(on_end)]() -> boost::asio::awaitable<void> {
        const Error ended = co_await server->Serve();
        if (on_end) on_end(ended);
      },
      boost::asio::detached);
}

}  // namespace apigw::monitoring
