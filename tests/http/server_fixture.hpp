// A server on a loopback port with its own io_context and two threads, the
// way the gateway runs it, torn down with Stop.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "http/server.hpp"

namespace apigw::http::testing {

class RunningServer {
 public:
  RunningServer(Handler handler, ServerOptions options, std::string_view host = "127.0.0.1")
      : server_(io_, std::move(handler), std::move(options)) {
    listened_ = server_.Listen(host, 0);
    if (!listened_) return;
    boost::asio::co_spawn(io_, server_.Serve(), [this](std::exception_ptr, Error e) { ended_ = std::move(e); });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~RunningServer() { Stop(); }

  const Result<>& listened() const { return listened_; }
  unsigned short port() const { return server_.LocalEndpoint().port(); }

  // Stops the server and waits until every connection's coroutine is done.
  void Stop() {
    server_.Stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  const std::optional<Error>& ended() const { return ended_; }

 private:
  boost::asio::io_context io_;
  Server server_;
  Result<> listened_;
  std::vector<std::thread> threads_;
  std::optional<Error> ended_;
};

}  // namespace apigw::http::testing
