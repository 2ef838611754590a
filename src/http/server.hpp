// An HTTP/1.1 listener: accepts connections on one address, plain or TLS,
// and serves each with one coroutine on the caller's io_context (run by as
// many threads as the caller likes). Every reply carries the Server field
// given here, the server's own error replies included (400, 413 via the
// handler, 431, 501). The four limits on slow clients are the timeouts
// below; a request with an oversized header is answered 431.
//
// Out of descriptors, the listener does not leave clients waiting in the
// backlog: it keeps one spare descriptor, and gives it up for a moment to
// accept and close the connection at the head of the backlog.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "helpers/error.hpp"
#include "http/handler.hpp"
#include "http/memory_budget.hpp"

namespace apigw::http {

// Why a listener turned a connection or a request away before a handler
// answered it.
enum class RefusalCause : std::uint8_t {
  connectionCap,   // a connection beyond max_connections, closed at once
  descriptors,     // out of descriptors: the newest connection closed unserved
  headerTooLarge,  // 431: past max_header_bytes
  headerBudget,    // 431: the header budget shared by every connection is spent
  malformed,       // 400 or 501: a request the parser or the framing checks refuse
  bodyBudget,      // the body budget is spent (the handler writes the reply)
};
inline constexpr std::size_t kRefusalCauses = 6;
std::string_view ToString(RefusalCause c) noexcept;

// What a listener reports of its traffic, for metrics. Called on the
// connection's thread: it must be cheap and must not throw.
class ServerObserver {
 public:
  virtual ~ServerObserver() = default;
  virtual void ConnectionOpened() noexcept = 0;
  // After its last RequestEnded.
  virtual void ConnectionClosed(std::uint64_t bytes_in, std::uint64_t bytes_out) noexcept = 0;
  // A request's header is in (or the server refuses what came as one).
  virtual void RequestStarted() noexcept = 0;
  struct Done {
    std::string_view method;                        // as received; empty when the header could not be read
    int route = -1;                                 // Request::Route() of the request served
    int status = 0;                                 // of the reply sent; 0 when none got out
    std::chrono::steady_clock::duration elapsed{};  // from the header in to the reply written
    // Bytes read and written since the previous report (over TLS: the plain text).
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
  };
  virtual void RequestEnded(const Done& done) noexcept = 0;
  virtual void Refused(RefusalCause) noexcept {}
};

// Zero disables a limit. Without a header limit the read limit applies to
// the header too, and without an idle limit the read limit applies to idle
// keep-alive connections.
struct Timeouts {
  std::chrono::steady_clock::duration readHeader = std::chrono::seconds(30);  // from the request's first byte
  std::chrono::steady_clock::duration read = std::chrono::seconds(300);       // header and body
  std::chrono::steady_clock::duration write =
      std::chrono::seconds(300);  // from the end of the header to the reply written
  std::chrono::steady_clock::duration idle = std::chrono::seconds(120);  // between keep-alive requests
};

struct ServerOptions {
  std::string serverHeader;  // the Server field of every reply; empty: none
  Timeouts timeouts;
  std::size_t maxHeaderBytes = (1u << 20) + 4096;  // request line and fields
  // Serve TLS with this context (owned by the caller, outliving the server);
  // HTTP/1.1 only (ApplyServerTlsPolicy in http/tls_policy.hpp has our settings).
  boost::asio::ssl::context* tls = nullptr;
  // Connections open at once; a new one beyond is closed as soon as it is
  // accepted. Zero: no limit but the process's descriptors. A limit below
  // the descriptor limit keeps descriptors for everything else (the
  // management listener, NATS) when slow clients hold every connection.
  std::size_t maxConnections = 0;
  // Told of every connection and request; none: nothing is counted.
  std::shared_ptr<ServerObserver> observer;
  // What all connections together may hold of header blocks (from the first
  // byte until the request ends: the buffer and an estimate of the parsed
  // fields) and of bodies being read. A connection whose header would cross
  // it is answered 431 and closed; a body read that would cross it fails
  // with kBodyBudgetSpent. Shared by listeners that should share one bound;
  // none: no bound but the per-request limits.
  std::shared_ptr<MemoryBudget> headerBudget;
  std::shared_ptr<MemoryBudget> bodyBudget;
};

// The io_context must outlive the server, and whatever the handler refers to
// must stay valid until the io_context's threads have finished the server's
// connections (after Stop, they end at their next read or write).
class Server {
 public:
  // One io_context, run by any number of threads: each connection gets a strand.
  Server(boost::asio::io_context& io, Handler handler, ServerOptions options);
  // io_contexts that are each run by exactly one thread: connections are
  // spread over them in turn and need no strand. At least one.
  Server(std::vector<boost::asio::io_context*> single_threaded, Handler handler, ServerOptions options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on host:port: an IP literal, a host name (its first
  // IPv4 address, else its first address), or "", "0.0.0.0" and "::" for
  // every address of both families. Errors read like
  // "listen tcp 0.0.0.0:8002: bind: address already in use".
  Result<> Listen(std::string_view host, int port);
  // Serves on a listening TCP socket opened elsewhere, which it owns from now
  // on; an error when `fd` is no listening socket.
  Result<> Adopt(int fd);
  // The listening socket's descriptor (-1 when not listening).
  int NativeHandle() const;
  boost::asio::ip::tcp::endpoint LocalEndpoint() const;
  // The bound address as logs show it: "127.0.0.1:8002", "[::]:8002".
  std::string LocalAddress() const;

  // Accepts until the listener fails or Stop is called; the error that ended
  // it ("http: Server closed" after Stop).
  boost::asio::awaitable<Error> Serve();

  // From any thread: closes the listener and every open connection.
  void Stop();

  // From any thread: closes the listener, so that new connections are
  // refused, and lets the open ones finish: a busy one once its current
  // reply, sent with "Connection: close", is out; an idle kept connection
  // likewise if its next request comes within a second, else it is closed
  // then (a client sending just as it was closed at once would get no reply).
  // Serve then returns "http: Server closed".
  void Drain();
  // Connections not yet closed (a drain is over when none is left).
  std::size_t OpenConnections() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace apigw::http
