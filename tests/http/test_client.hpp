// A blocking HTTP/1.1 client over a plain socket, or TLS after StartTls, for
// the server tests: sends raw bytes, parses replies one by one (pipelining
// works), and notices when the server closes. Every wait is bounded by a
// receive time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace apigw::http::testing {

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  std::optional<std::string> Field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

class Client {
 public:
  explicit Client(unsigned short port, std::string_view host = "127.0.0.1",
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const bool v6 = host.find(':') != std::string_view::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    SetTimeout(timeout);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string h(host);
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ::inet_pton(AF_INET6, h.c_str(), &a.sin6_addr);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, h.c_str(), &a.sin_addr);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~Client() {
    if (ssl_) SSL_free(ssl_);
    if (sslCtx_) SSL_CTX_free(sslCtx_);
    ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }

  void SetTimeout(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // A TLS handshake (any certificate accepted); every byte after it goes
  // through TLS.
  bool StartTls() {
    ::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes without MSG_NOSIGNAL
    sslCtx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(sslCtx_);
    SSL_set_fd(ssl_, fd_);
    return SSL_connect(ssl_) == 1;
  }

  // False when the server has closed its side for reading (a reset).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                             : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Tells the server nothing more will come.
  void ShutdownWrite() {
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

  // The next reply; none when the connection ends (or times out) first.
  std::optional<Reply> Read(bool head_request = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> p;
    p.skip(head_request);
    p.body_limit(boost::none);
    p.eager(true);
    while (true) {
      if (!buf_.empty()) {
        boost::system::error_code ec;
        const std::size_t used = p.put(boost::asio::buffer(buf_), ec);
        buf_.erase(0, used);
        if (p.is_done()) break;
        if (ec && ec != boost::beast::http::error::need_more) return std::nullopt;
        if (used > 0) continue;
      }
      char chunk[16384];
      const ssize_t n = Recv(chunk, sizeof chunk);
      if (n <= 0) {
        if (n == 0 && p.got_some()) {
          boost::system::error_code ec;
          p.put_eof(ec);
          if (!ec && p.is_done()) break;
        }
        return std::nullopt;
      }
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    Reply r;
    const auto& msg = p.get();
    r.status = static_cast<int>(msg.result_int());
    for (const auto& f : msg) r.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = msg.body();
    return r;
  }

  std::optional<Reply> Exchange(std::string_view request, bool head_request = false) {
    if (!Send(request)) return std::nullopt;
    return Read(head_request);
  }

  // True when the server closes the connection (EOF or reset) before the
  // receive time-out; bytes that arrive meanwhile go to `received`, if given.
  bool WaitClosed(std::string* received = nullptr) {
    if (received) {
      *received = std::move(buf_);
      buf_.clear();
    }
    char chunk[4096];
    while (true) {
      const ssize_t n = Recv(chunk, sizeof chunk);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      if (received) received->append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  // As recv: 0 at the end of the stream (over TLS with or without
  // close_notify), -1 with errno set otherwise.
  ssize_t Recv(char* out, std::size_t size) {
    if (!ssl_) return ::recv(fd_, out, size, 0);
    errno = 0;
    const int n = SSL_read(ssl_, out, static_cast<int>(size));
    if (n > 0) return n;
    const int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0)) return 0;
    if (errno == 0) errno = ECONNRESET;  // a TLS-level failure: the stream is unusable
    return -1;
  }

  int fd_ = -1;
  SSL_CTX* sslCtx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string buf_;
};

// A client of 127.0.0.1:port, past the TLS handshake when `tls`; a failed
// connection or handshake fails the test.
inline std::unique_ptr<Client> ConnectClient(unsigned short port, bool tls,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto c = std::make_unique<Client>(port, "127.0.0.1", timeout);
  EXPECT_TRUE(c->Connected());
  if (tls) {
    EXPECT_TRUE(c->StartTls());
  }
  return c;
}

// "GET /path HTTP/1.1" with Host and the given extra lines and body.
inline std::string RequestText(std::string_view method, std::string_view target, std::string_view extra = "",
                               std::string_view body = "") {
  std::string r;
  r += method;
  r += ' ';
  r += target;
  r += " HTTP/1.1\r\nHost: test\r\n";
  r += extra;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

}  // namespace apigw::http::testing
