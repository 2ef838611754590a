// What the listener and its connections share: options, handler, and the
// registry of open connections that Stop closes. Internal to the module.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "http/server.hpp"

namespace apigw::http {
namespace detail {

// A timer's handler holds its connection through shared_from_this.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
 public:
  virtual ~ConnectionBase() = default;
  // Runs on the connection's own executor.
  virtual void Close() = 0;
  // Ends the connection when it waits for a further request and none comes
  // within a grace; runs on its executor.
  virtual void CloseIfIdle() = 0;
  virtual boost::asio::any_io_executor Executor() = 0;

  std::list<std::weak_ptr<ConnectionBase>>::iterator registryEntry;
};

}  // namespace detail

struct Server::Shared {
  Shared(std::vector<boost::asio::io_context*> contexts, bool strands, Handler handler, ServerOptions options)
      : io(*contexts.front()),
        contexts(std::move(contexts)),
        strands(strands),
        handler(std::move(handler)),
        options(std::move(options)),
        strand(boost::asio::make_strand(io)),
        acceptor(strand) {}
  ~Shared();

  // Where the next connection runs.
  boost::asio::any_io_executor ConnectionExecutor() {
    if (strands) return boost::asio::make_strand(io);
    return contexts[nextContext++ % contexts.size()]->get_executor();
  }

  boost::asio::io_context& io;
  const std::vector<boost::asio::io_context*> contexts;
  const bool strands;
  std::size_t nextContext = 0;  // the accept loop's alone
  const Handler handler;
  const ServerOptions options;
  boost::asio::any_io_executor strand;  // the acceptor's
  boost::asio::ip::tcp::acceptor acceptor;
  std::string address;  // as errors show it: "0.0.0.0:8002"
  std::atomic<bool> stopping{false};
  // No new connection and no further request on an open one.
  std::atomic<bool> draining{false};
  // The spare descriptor given up to shed a connection when the process is
  // out of them (-1 while it could not be taken back); the accept loop's alone.
  int reserveFd = -1;

  std::mutex mu;
  std::list<std::weak_ptr<detail::ConnectionBase>> connections;

  // False once stopping: the caller closes the connection at once. A
  // draining server still takes one accepted before the drain began.
  bool Register(const std::shared_ptr<detail::ConnectionBase>& c);
  void Unregister(detail::ConnectionBase& c);
  std::size_t OpenConnections();
};

namespace detail {
// Serves one accepted connection until it closes.
void StartConnection(const std::shared_ptr<Server::Shared>& shared, boost::asio::ip::tcp::socket socket);
}  // namespace detail

}  // namespace apigw::http
