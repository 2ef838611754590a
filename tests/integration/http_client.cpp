#include "integration/http_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>

namespace apigw::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// Exactly one of plain and tls holds a stream, chosen in the constructor. io and ctx are declared
// before both, so the streams that refer to them are destroyed first.
struct HttpConnection::Impl {
  using Done = std::function<void(error_code, std::size_t)>;

  // A header bound shorter than the idle bound is raised to it: idle 25 s with the default header
  // of 20 s gives 25 s for both.
  Impl(int port, Transport transport, std::chrono::milliseconds idle, std::chrono::milliseconds header)
      : port(port), idle(idle), header(std::max(header, idle)) {
    if (transport == Transport::kTls) {
      ctx.set_verify_mode(asio::ssl::verify_none);
      tls.emplace(io, ctx);
    } else {
      plain.emplace(io);
    }
  }

  beast::tcp_stream& Lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

  // Runs one asynchronous operation to its end within `bound` (the
  // synchronous calls would ignore the stream's deadline).
  std::pair<error_code, std::size_t> Run(const std::function<void(Done)>& start,
                                         std::optional<std::chrono::milliseconds> bound = std::nullopt) {
    error_code result;
    std::size_t bytes = 0;
    Lowest().expires_after(bound.value_or(idle));
    start([&](error_code ec, std::size_t n) {
      result = ec;
      bytes = n;
    });
    // A run that finished its work leaves the context stopped; without restart the next run would
    // return at once, with no error and 0 bytes. run returns only after the handler was called, so
    // the handler's references to result and bytes stay valid.
    io.restart();
    io.run();
    return {result, bytes};
  }
  template <class F>
  void WithStream(F&& f) {
    if (tls) {
      f(*tls);
    } else {
      f(*plain);
    }
  }

  void Connect() {
    const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    auto [ec, n] = Run([&](const Done& done) { Lowest().async_connect(ep, [done](error_code e) { done(e, 0); }); });
    if (ec) {
      error = "connect: " + ec.message();
      return;
    }
    if (tls) {
      // The handshake gets an idle bound of its own, so opening a TLS connection may take up to
      // twice idle.
      auto [hec, hn] = Run([&](const Done& done) {
        tls->async_handshake(asio::ssl::stream_base::client, [done](error_code e) { done(e, 0); });
      });
      if (hec) {
        error = "TLS handshake: " + hec.message();
        return;
      }
    }
    usable = true;
  }

  std::string Timed(const error_code& ec, std::chrono::milliseconds bound) const {
    return ec == beast::error::timeout ? "nothing for " + std::to_string(bound.count()) + " ms" : ec.message();
  }
  std::string Timed(const error_code& ec) const { return Timed(ec, idle); }

  int port;
  std::chrono::milliseconds idle, header;
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  beast::flat_buffer buffer;
  std::string error;
  bool usable = false;
  bool closing = false;  // the last reply said the connection ends
};

HttpConnection::HttpConnection(int port, Transport transport, std::chrono::milliseconds idle,
                               std::chrono::milliseconds header)
    : impl_(std::make_unique<Impl>(port, transport, idle, header)) {
  impl_->Connect();
}

HttpConnection::~HttpConnection() = default;

bool HttpConnection::Open() const { return impl_->usable; }
const std::string& HttpConnection::Error() const { return impl_->error; }

HttpReply HttpConnection::Do(const std::string& method, const std::string& target, const Headers& headers,
                             const std::string& body) {
  Impl& c = *impl_;
  HttpReply reply;
  if (!c.usable) {
    reply.error = "connection not usable: " + c.error;
    return reply;
  }
  if (c.closing) {
    reply.error = "the server ended the connection with its last reply";
    return reply;
  }
  auto fail = [&](std::string why) {
    c.usable = false;
    c.error = why;
    reply.status = 0;
    reply.error = std::move(why);
    return reply;
  };

  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(c.port));
  for (const auto& [k, v] : headers) req.insert(k, v);
  // prepare_payload sets the Content-Length, so a POST or PUT with an empty body still announces a
  // length of 0.
  if (!body.empty() || method == "POST" || method == "PUT") {
    req.body() = body;
    req.prepare_payload();
  }
  // A server may answer before it has read the whole request (a body over
  // its limit) and close: the reply is read even when the write failed, as
  // browsers and curl do.
  std::string write_error;
  {
    // One idle bound covers the whole write, not each piece of it.
    auto [ec, n] = c.Run([&](Impl::Done done) { c.WithStream([&](auto& s) { http::async_write(s, req, done); }); });
    if (ec) write_error = "write: " + c.Timed(ec) + "; then ";
  }

  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  // A reply to HEAD may announce a length yet carries no body; without skip the loop below would
  // wait for bytes that never come.
  if (method == "HEAD") parser.skip(true);
  {
    auto [ec, n] = c.Run(
        [&](Impl::Done done) { c.WithStream([&](auto& s) { http::async_read_header(s, c.buffer, parser, done); }); },
        c.header);
    if (ec) return fail(write_error + "reading the header: " + c.Timed(ec, c.header));
  }
  // The body piece by piece: the idle bound applies to each piece.
  while (!parser.is_done()) {
    auto [ec, n] = c.Run(
        [&](Impl::Done done) { c.WithStream([&](auto& s) { http::async_read_some(s, c.buffer, parser, done); }); });
    if (ec) {
      const auto length = parser.content_length();
      return fail(write_error + "reading the body: " + c.Timed(ec) + " after " +
                  std::to_string(parser.get().body().size()) + " of " +
                  (length ? std::to_string(*length) : std::string("?")) + " bytes (status " +
                  std::to_string(parser.get().result_int()) + ")");
    }
  }
  auto res = parser.release();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    reply.headers.emplace(std::move(name), std::string(f.value()));
  }
  reply.body = std::move(res.body());
  // After a failed write the server may have seen only part of the request, so this reply is
  // returned but the connection takes no further request.
  c.closing = !res.keep_alive() || !write_error.empty();
  return reply;
}

bool HttpConnection::PeerCloses() {
  Impl& c = *impl_;
  if (!c.usable || c.buffer.size() > 0) return false;
  std::array<char, 4096> sink;
  // A single read decides, and the connection is given up whatever it brings. Bytes left in the
  // buffer already count as further data, hence the early false above.
  auto [ec, n] =
      c.Run([&](Impl::Done done) { c.WithStream([&](auto& s) { s.async_read_some(asio::buffer(sink), done); }); });
  c.usable = false;
  if (ec == beast::error::timeout) {
    c.error = "still open after " + std::to_string(c.idle.count()) + " ms";
    return false;
  }
  if (!ec) {
    c.error = std::to_string(n) + " more bytes after the reply";
    return false;
  }
  c.error = "closed: " + ec.message();
  // eof is an orderly end, stream_truncated a TLS peer that closed without close_notify, and
  // connection_reset an abortive close; other errors do not count as the server ending it.
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset;
}

HttpReply HttpDo(int port, const std::string& method, const std::string& target, const Headers& headers,
                 const std::string& body) {
  HttpConnection c(port, Transport::kPlain, std::chrono::seconds(30), std::chrono::seconds(30));
  return c.Do(method, target, headers, body);
}

}  // namespace apigw::testing
