// Arbitrary bytes from a client through the real connection code, over a
// loopback TCP connection whose client half-closes after sending them: the
// server answers with replies that start like replies, or closes, and the
// connection always ends. A handler that reads the body (with and without a
// limit) and one that leaves it unread cover both ways a body is consumed.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server_shared.hpp"
#include "log/log.hpp"

namespace {

namespace asio = boost::asio;
using apigw::http::Request;
using apigw::http::Response;
using asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> Handle(Request& req, Response& res) {
  const std::string_view path = req.Path();
  if (path == "/read" || path == "/small") {
    auto body = co_await req.ReadBody(path == "/small" ? 16 : 0);
    if (!body) {
      res.SetText(apigw::http::IsBodyTooLarge(body.error()) ? 413 : 400, body.error().Message());
      co_return;
    }
    res.SetBody(std::move(*body));
  } else if (path == "/close") {
    res.SetHeader("Connection", "close");
  } else {
    res.SetBody(std::string(req.Target()));  // the body, if any, is left for the connection to drain
  }
}

struct Fixture {
  asio::io_context io{1};
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::shared_ptr<apigw::http::Server::Shared> shared;

  Fixture() {
    apigw::http::ServerOptions opts;
    opts.serverHeader = "Fuzz";
    shared = std::make_shared<apigw::http::Server::Shared>(std::vector<asio::io_context*>{&io}, false, Handle,
                                                           std::move(opts));
  }
};

asio::awaitable<void> Send(tcp::socket& s, std::string_view bytes) {
  (void)co_await asio::async_write(s, asio::buffer(bytes), kTuple);
  boost::system::error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> Receive(tcp::socket& s, std::string& out, bool& ended) {
  char chunk[16384];
  while (true) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(chunk), kTuple);
    out.append(chunk, n);
    if (ec) break;
  }
  ended = true;
  boost::system::error_code ignored;
  s.close(ignored);
}

void Check(bool ok, const char* what, std::string_view out) {
  if (ok) return;
  std::fprintf(stderr, "%s; reply bytes: %.*s\n", what, static_cast<int>(std::min<std::size_t>(out.size(), 400)),
               out.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* f = [] {
    apigw::log::SetLogLevel(apigw::log::kError);  // a connection's "panic" shows
    return new Fixture;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  tcp::socket client(f->io), server(f->io);
  boost::system::error_code ec;
  do {
    client.close(ec);
    client.connect(f->acceptor.local_endpoint(), ec);  // libFuzzer's timer may interrupt it
  } while (ec == asio::error::interrupted);
  Check(!ec, "cannot connect", ec.message());
  do f->acceptor.accept(server, ec);
  while (ec == asio::error::interrupted);
  Check(!ec, "cannot accept", ec.message());
  server.set_option(tcp::no_delay(true), ec);  // as the listener sets it
  apigw::http::detail::StartConnection(f->shared, std::move(server));

  std::string out;
  bool ended = false;
  asio::co_spawn(f->io, Send(client, input), asio::detached);
  asio::co_spawn(f->io, Receive(client, out, ended), asio::detached);
  f->io.restart();
  f->io.run_for(std::chrono::seconds(10));
  Check(ended && f->io.stopped(), "the connection did not end", out);

  if (!out.empty()) {
    Check(out.starts_with("HTTP/1.1 ") && out.size() >= 12 && std::isdigit(static_cast<unsigned char>(out[9])) &&
              std::isdigit(static_cast<unsigned char>(out[10])) && std::isdigit(static_cast<unsigned char>(out[11])),
          "not a status line", out);
    Check(out.find("\r\n\r\n") != std::string::npos, "a reply head without its end", out);
    Check(out.find("\r\nServer: Fuzz\r\n") != std::string::npos, "a reply without the Server field", out);
  }
  return 0;
}
