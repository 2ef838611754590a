// The management interface: health checks for operators and monitoring
// systems on an address of its own, plus the profiling routes when asked.
// It is generic: the component supplies its named checks and extra routes.
//
//   GET|HEAD /healthy?check=a,b   200 {"a":true,"b":true}, 503 when one is false
//                                 or while the component drains
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "helpers/error.hpp"
#include "http/handler.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "monitoring/listener.hpp"

namespace apigw::monitoring {

struct Management {
  using Check = std::function<bool(const http::Request&)>;

  bool pprof = false;                                // also the profiling routes
  std::map<std::string, Check, std::less<>> checks;  // check name -> check
  // Extra routes: "METHOD /path" (a GET route also answers HEAD).
  std::map<std::string, http::Handler, std::less<>> endpoints;
  // True once the component drains before it ends: /healthy answers 503 so
  // that a load balancer stops sending it traffic. None: never.
  std::shared_ptr<const std::atomic<bool>> draining;
  // Timeouts and the connection cap of its listener.
  ListenerLimits limits;
  // A listening socket to serve on instead of opening one (-1: none).
  int inherited = -1;

  // The route table; an error for an Endpoints pattern the router refuses.
  Result<http::Router> Routes() const;

  // Opens the listener on address ("host:port"), over TLS when tls is given,
  // and serves the routes on io until serving stops; on_end then gets the
  // reason. The error when the routes or the listener cannot be set up.
  // Logs the address it listens on at info level.
  Result<std::unique_ptr<Listener>> Serve(boost::asio::io_context& io, const std::string& address,
                                          boost::asio::ssl::context* tls, std::function<void(Error)> on_end) const;
};

}  // namespace apigw::monitoring
