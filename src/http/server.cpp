#include "http/server.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "helpers/format.hpp"
#include "http/server_shared.hpp"
#include "log/log.hpp"
#include "log/rate_limit.hpp"

namespace apigw::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// System error texts the way our error messages read: lower-case start.
std::string ErrnoText(const error_code& ec) {
  std::string s = ec.message();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 'a' - 'A';
  return s;
}

std::string JoinHostPort(std::string_view host, int port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out += host;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

// Failures of accept that pass: out of descriptors or memory, or a
// connection that died in the backlog.
bool Temporary(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM: return true;
    default: return false;
  }
}

void TuneAccepted(tcp::socket& s) {
  error_code ec;
  s.set_option(tcp::no_delay(true), ec);
  // dead peers of idle keep-alive connections are found after 15 s + probes
  s.set_option(asio::socket_base::keep_alive(true), ec);
  const int secs = 15;
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

bool OutOfDescriptors(const error_code& ec) {
  return ec.category() == boost::system::system_category() && (ec.value() == EMFILE || ec.value() == ENFILE);
}

int OpenReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

enum class Shed { kClosed, kNonePending, kNoSpare };

// Gives up the spare descriptor to accept the connection at the head of the
// backlog and close it at once, then takes the spare back.
Shed ShedOne(Server::Shared& s) {
  if (s.reserveFd < 0) return Shed::kNoSpare;
  ::close(s.reserveFd);
  const int fd = ::accept4(s.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  s.reserveFd = OpenReserve();
  if (fd >= 0) return Shed::kClosed;
  return err == EAGAIN || err == EWOULDBLOCK ? Shed::kNonePending : Shed::kNoSpare;
}

asio::awaitable<Error> AcceptLoop(std::shared_ptr<Server::Shared> shared) {
  using namespace asio::experimental::awaitable_operators;
  auto backoff = std::chrono::milliseconds(0);
  asio::steady_timer timer(shared->strand);
  // Warnings a flood would repeat thousands of times a second: once a second.
  log::RateLimit error_log(1), shed_log(1);
  std::uint64_t shed = 0;  // connections closed unserved, for the log
  const std::size_t max_connections = shared->options.maxConnections;
  while (true) {
    asio::any_io_executor ex = shared->ConnectionExecutor();
    auto [ec, socket] = co_await shared->acceptor.async_accept(ex, kTuple);
    if (shared->stopping.load() || shared->draining.load()) {
      // A connection accepted as the drain began is served: its client
      // connected while the port was open and counts on a reply.
      if (!ec && !shared->stopping.load()) {
        TuneAccepted(socket);
        detail::StartConnection(shared, std::move(socket));
      }
      co_return Error("http: Server closed");
    }
    if (ec) {
      if (!Temporary(ec)) co_return Error(Sprintf("accept tcp %s: accept4: %s", shared->address, ErrnoText(ec)));
      // Out of descriptors, a connection left in the backlog would wait
      // there until some other connection ends: close it now instead.
      const Shed outcome = OutOfDescriptors(ec) ? ShedOne(*shared) : Shed::kNoSpare;
      if (outcome == Shed::kClosed) {
        ++shed;
        if (auto* o = shared->options.observer.get()) o->Refused(RefusalCause::descriptors);
        if (shed_log.Allow())
          log::Warning("http: Accept error: %v; closing new connections (%d so far)", Error(ErrnoText(ec)), shed);
        continue;  // more may be waiting
      }
      if (outcome == Shed::kNonePending) {
        // accept fails for want of a descriptor before it looks at the
        // backlog: wait for the next connection instead of asking again.
        // Bounded, for one that came in before the wait began.
        timer.expires_after(std::chrono::milliseconds(250));
        co_await (shared->acceptor.async_wait(tcp::acceptor::wait_read, kTuple) || timer.async_wait(kTuple));
        continue;
      }
      backoff =
          backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
      if (error_log.Allow()) log::Warning("http: Accept error: %v; retrying in %v", Error(ErrnoText(ec)), backoff);
      timer.expires_after(backoff);
      co_await timer.async_wait(kTuple);
      if (shared->reserveFd < 0) shared->reserveFd = OpenReserve();
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    if (max_connections > 0 && shared->OpenConnections() >= max_connections) {
      error_code ignored;
      socket.close(ignored);
      ++shed;
      if (auto* o = shared->options.observer.get()) o->Refused(RefusalCause::connectionCap);
      if (shed_log.Allow())
        log::Warning("http: %d connections open, the most allowed; closing new connections (%d so far)",
                     max_connections, shed);
      continue;
    }
    TuneAccepted(socket);
    detail::StartConnection(shared, std::move(socket));
  }
}

}  // namespace

std::string_view ToString(RefusalCause c) noexcept {
  switch (c) {
    case RefusalCause::connectionCap: return "connection_cap";
    case RefusalCause::descriptors: return "out_of_descriptors";
    case RefusalCause::headerTooLarge: return "header_too_large";
    case RefusalCause::headerBudget: return "header_budget";
    case RefusalCause::malformed: return "malformed";
    case RefusalCause::bodyBudget: return "body_budget";
  }
  return "unknown";
}

Server::Shared::~Shared() {
  if (reserveFd >= 0) ::close(reserveFd);
}

std::size_t Server::Shared::OpenConnections() {
  std::lock_guard lock(mu);
  return connections.size();
}

bool Server::Shared::Register(const std::shared_ptr<detail::ConnectionBase>& c) {
  std::lock_guard lock(mu);
  if (stopping.load()) return false;
  connections.push_front(c);
  c->registryEntry = connections.begin();
  return true;
}

void Server::Shared::Unregister(detail::ConnectionBase& c) {
  std::lock_guard lock(mu);
  connections.erase(c.registryEntry);
}

Server::Server(asio::io_context& io, Handler handler, ServerOptions options)
    : shared_(std::make_shared<Shared>(std::vector<asio::io_context*>{&io}, true, std::move(handler),
                                       std::move(options))) {}

Server::Server(std::vector<asio::io_context*> single_threaded, Handler handler, ServerOptions options)
    : shared_(std::make_shared<Shared>(std::move(single_threaded), false, std::move(handler), std::move(options))) {}

Server::~Server() { Stop(); }

Result<> Server::Listen(std::string_view host_text, int port) {
  if (port < 0 || port > 65535) return Fail(Sprintf("listen tcp: address %d: invalid port", port));
  std::string host(host_text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  asio::ip::address addr;
  bool wildcard = host.empty();
  if (!wildcard) {
    error_code ec;
    addr = asio::ip::make_address(host, ec);
    if (!ec) {
      wildcard = addr.is_unspecified();
    } else {
      // a host name: its first IPv4 address, else its first address
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* res = nullptr;
      if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) {
        const std::string why = (rc == EAI_NONAME || rc == EAI_NODATA) ? "no such host" : gai_strerror(rc);
        return Fail(Sprintf("listen tcp: lookup %s: %s", host, why));
      }
      const addrinfo* pick = nullptr;
      for (const addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
          pick = a;
          break;
        }
        if (!pick && a->ai_family == AF_INET6) pick = a;
      }
      if (pick && pick->ai_family == AF_INET) {
        addr = asio::ip::address_v4(ntohl(reinterpret_cast<const sockaddr_in*>(pick->ai_addr)->sin_addr.s_addr));
      } else if (pick) {
        const auto* sa6 = reinterpret_cast<const sockaddr_in6*>(pick->ai_addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &sa6->sin6_addr, bytes.size());
        addr = asio::ip::address_v6(bytes, sa6->sin6_scope_id);
      }
      ::freeaddrinfo(res);
      if (!pick) return Fail(Sprintf("listen tcp: lookup %s: no such host", host));
    }
  }
  const std::string shown = wildcard && host.empty() ? JoinHostPort("", port) : JoinHostPort(addr.to_string(), port);

  auto& acceptor = shared_->acceptor;
  error_code ec;
  auto open_and_bind = [&](const tcp::endpoint& ep, bool dual_stack) -> Result<> {
    error_code e;
    acceptor.open(ep.protocol(), e);
    if (e) return Fail(Sprintf("listen tcp %s: socket: %s", shown, ErrnoText(e)));
    acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (dual_stack) acceptor.set_option(asio::ip::v6_only(false), e);
    acceptor.bind(ep, e);
    if (e) {
      error_code ignored;
      acceptor.close(ignored);
      return Fail(Sprintf("listen tcp %s: bind: %s", shown, ErrnoText(e)));
    }
    return {};
  };
  Result<> bound;
  if (wildcard) {
    // every address of both families through one dual-stack socket, or IPv4
    // alone where the host has no IPv6
    bound = open_and_bind(tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port)), true);
    if (!bound && !acceptor.is_open()) {
      error_code probe;
      tcp::socket test(shared_->io);
      test.open(tcp::v6(), probe);
      if (probe) bound = open_and_bind(tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port)), false);
    }
  } else {
    bound = open_and_bind(tcp::endpoint(addr, static_cast<unsigned short>(port)), false);
  }
  if (!bound) return bound;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return Fail(Sprintf("listen tcp %s: listen: %s", shown, ErrnoText(ec)));
  }
  // accept4 on the spare's behalf must not block when the backlog is empty
  acceptor.native_non_blocking(true, ec);
  if (shared_->reserveFd < 0) shared_->reserveFd = OpenReserve();
  shared_->address = shown;
  return {};
}

Result<> Server::Adopt(int fd) {
  int listening = 0;
  socklen_t len = sizeof listening;
  sockaddr_storage ss{};
  socklen_t sslen = sizeof ss;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sslen) != 0 ||
      (ss.ss_family != AF_INET && ss.ss_family != AF_INET6))
    return Fail(Sprintf("descriptor %d is no listening TCP socket", fd));
  error_code ec;
  auto& acceptor = shared_->acceptor;
  acceptor.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) return Fail(Sprintf("descriptor %d: %s", fd, ErrnoText(ec)));
  acceptor.native_non_blocking(true, ec);
  if (shared_->reserveFd < 0) shared_->reserveFd = OpenReserve();
  shared_->address = LocalAddress();
  return {};
}

int Server::NativeHandle() const {
  auto& acceptor = shared_->acceptor;
  return acceptor.is_open() ? const_cast<tcp::acceptor&>(acceptor).native_handle() : -1;
}

tcp::endpoint Server::LocalEndpoint() const {
  error_code ec;
  return shared_->acceptor.local_endpoint(ec);
}

std::string Server::LocalAddress() const {
  const tcp::endpoint ep = LocalEndpoint();
  return JoinHostPort(ep.address().to_string(), ep.port());
}

asio::awaitable<Error> Server::Serve() {
  if (!shared_->acceptor.is_open()) co_return Error("http: server is not listening");
  co_return co_await asio::co_spawn(shared_->strand, AcceptLoop(shared_), asio::use_awaitable);
}

namespace {

// Closes the listening socket and calls `what` on every open connection, on
// the connection's own executor.
void CloseAndTell(const std::shared_ptr<Server::Shared>& shared, void (detail::ConnectionBase::*what)()) {
  asio::post(shared->strand, [s = shared] {
    error_code ec;
    s->acceptor.close(ec);
  });
  std::lock_guard lock(shared->mu);
  for (auto& weak : shared->connections) {
    if (auto c = weak.lock()) {
      auto ex = c->Executor();
      asio::post(ex, [c = std::move(c), what] { ((*c).*what)(); });
    }
  }
}

}  // namespace

void Server::Stop() {
  if (shared_->stopping.exchange(true)) return;
  CloseAndTell(shared_, &detail::ConnectionBase::Close);
}

void Server::Drain() {
  if (shared_->stopping.load() || shared_->draining.exchange(true)) return;
  // A connection that goes idle after this sees the flag and closes itself
  // (the flag is set before the posts, and a connection checks it on its own
  // executor before it waits for the next request).
  CloseAndTell(shared_, &detail::ConnectionBase::CloseIfIdle);
}

std::size_t Server::OpenConnections() const { return shared_->OpenConnections(); }

}  // namespace apigw::http
