// One connection, one coroutine: read a request header, let the handler
// build the reply (reading the body if it wants it), write the reply, and
// loop while the connection is kept alive. Every read and write runs under
// the deadline that applies to it, set right before it. The request reader
// (request_reader.hpp) does the reading and parsing.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>

#include "http/body_sink.hpp"
#include "http/channel.hpp"
#include "http/header_key.hpp"
#include "http/request.hpp"
#include "http/request_reader.hpp"
#include "http/response.hpp"
#include "http/server_shared.hpp"
#include "http/wire.hpp"
#include "log/log.hpp"

namespace apigw::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

constexpr std::string_view kNotImplemented = "Unsupported transfer encoding";
// How long a closing connection keeps reading what the client still sends,
// so that the client sees the reply rather than a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);
// How long a draining server waits for the next request of a kept connection.
constexpr auto kDrainGrace = std::chrono::seconds(1);

Clock::time_point After(Clock::duration d) {
  return d > Clock::duration::zero() ? Clock::now() + d : Clock::time_point::max();
}

// The server's own reply to a header it cannot take; status 0 when none is
// due (a dropped connection or a time-out).
struct HeaderRefusal {
  int status = 0;
  std::string_view text;
  RefusalCause cause = RefusalCause::malformed;
};

HeaderRefusal RefusalOf(const error_code& ec, const RequestHeader& header) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow || ec == BudgetSpent()) {
    return {431, "431 Request Header Fields Too Large",
            ec == BudgetSpent() ? RefusalCause::headerBudget : RefusalCause::headerTooLarge};
  }
  if (ec == bhttp::error::bad_transfer_encoding && header.count(bhttp::field::content_length) == 0) {
    return {501, kNotImplemented};
  }
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return {400, "400 Bad Request"};
  }
  return {};
}

template <class Stream>
class Connection final : public ConnectionBase {
 public:
  static constexpr bool kTls = Channel<Stream>::kTls;

  template <class... A>
  Connection(std::shared_ptr<Server::Shared> shared, std::string remote, A&&... stream_args)
      : shared_(std::move(shared)),
        channel_(shared_->options.observer.get(), std::move(remote), std::forward<A>(stream_args)...),
        reader_(channel_, *this, shared_->options, shared_->strands ? nullptr : &shared_->draining) {}

  static asio::awaitable<void> Run(std::shared_ptr<Connection> self) {
    ServerObserver* const observer = self->channel_.observer;
    if (observer) observer->ConnectionOpened();
    try {
      co_await self->Serve();
    } catch (const std::exception& e) {
      log::Error("http: panic serving %s: %s", self->channel_.remote, std::string_view(e.what()));
    } catch (...) {
      log::Error("http: panic serving %s", self->channel_.remote);
    }
    self->Close();
    if (observer) observer->ConnectionClosed(std::exchange(self->channel_.in, 0), std::exchange(self->channel_.out, 0));
    self->shared_->Unregister(*self);
  }

  void Close() override {
    error_code ec;
    channel_.Lowest().socket().close(ec);
  }
  void CloseIfIdle() override {
    // Ends the wait for a request after a grace, and the connection with it.
    // A client of a kept connection may be sending its next request right
    // now: one that comes within the grace is served (and the connection
    // closed after it), where a close at once would fail it with no reply.
    // A request already here is served the same way. Bytes the wait has read
    // but not handed over yet still reach it, as a cancel leaves a finished
    // read alone. A connection still waiting for its first request is no
    // idle one: its client has just connected and is sending.
    if (!idle_ || !served_) return;
    asio::steady_timer& timer = channel_.Timer();
    timer.expires_after(kDrainGrace);
    timer.async_wait([this, self = shared_from_this(), wait = idleWait_](error_code ec) {
      if (ec || !idle_ || idleWait_ != wait) return;
      error_code ignored;
      if (channel_.Lowest().socket().available(ignored) == 0) channel_.Lowest().cancel();
    });
  }
  asio::any_io_executor Executor() override { return channel_.stream.get_executor(); }

 private:
  asio::awaitable<void> Serve();
  // One request from its header to the reply; false when the connection ends.
  asio::awaitable<bool> ServeRequest(Clock::time_point t0);
  // Why the server refuses the request without asking the handler; empty
  // when it does not.
  std::string_view Refusal();
  asio::awaitable<bool> Write(bool keep_alive);
  struct RequestReport;
  // The server's own plain-text reply to a request it will not serve; once
  // it is out, the request is reported (when report is given) and the
  // connection lingers before it closes.
  asio::awaitable<void> WriteError(int status, std::string_view text, RequestReport* report);
  asio::awaitable<void> Linger();

  // Every deadline comes from the listener's four timeouts (zero: none) and
  // is set on the stream right before the operation it bounds; besides them
  // a closing connection lingers kLinger and a draining one waits kDrainGrace
  // for a further request. A body read keeps the request's read deadline
  // (RequestReader::ReadBody, which gives the reply to a body that came too
  // slowly a few seconds more).
  //
  // The TLS handshake gets the tightest of the limits.
  Clock::time_point HandshakeDeadline() const {
    const Timeouts& t = shared_->options.timeouts;
    Clock::duration limit = Clock::duration::max();
    for (auto d : {t.readHeader, t.read, t.write}) {
      if (d > Clock::duration::zero()) limit = std::min(limit, d);
    }
    return limit == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + limit;
  }
  // A request's header, from `t0` (its first byte; the first request's: the
  // connection's start), by the tighter of its own limit and the read limit.
  Clock::time_point HeaderDeadline(Clock::time_point t0) const {
    const Timeouts& t = shared_->options.timeouts;
    Clock::duration d = t.readHeader > Clock::duration::zero() ? t.readHeader : t.read;
    if (t.readHeader > Clock::duration::zero() && t.read > Clock::duration::zero()) d = std::min(t.readHeader, t.read);
    return d > Clock::duration::zero() ? t0 + d : Clock::time_point::max();
  }
  // Its header and body, from `t0`, by the read limit.
  Clock::time_point ReadDeadline(Clock::time_point t0) const {
    const Timeouts& t = shared_->options.timeouts;
    return t.read > Clock::duration::zero() ? t0 + t.read : Clock::time_point::max();
  }
  // A reply, from now (the end of its request's header; the server's own
  // error reply: when it is written), by the write limit.
  Clock::time_point WriteDeadline() const { return After(shared_->options.timeouts.write); }
  // A kept connection's next request, by the idle limit (the read limit
  // without one). A draining server waits only as long as a client sending
  // it right now needs (see CloseIfIdle).
  Clock::time_point IdleDeadline() const {
    const Timeouts& t = shared_->options.timeouts;
    const Clock::time_point until = After(t.idle > Clock::duration::zero() ? t.idle : t.read);
    return shared_->draining.load() ? std::min(until, Clock::now() + kDrainGrace) : until;
  }

  // Reports one request to the observer: once its reply is out, or when it
  // goes out of scope without one.
  struct RequestReport {
    Connection& c;
    Clock::time_point start = Clock::now();
    bool reported = false;
    explicit RequestReport(Connection& conn) : c(conn) { c.channel_.observer->RequestStarted(); }
    // Reported at once: a linger before the close is not the request's time.
    void Sent(int status) {
      if (!reported) Report(status);
    }
    ~RequestReport() {
      if (!reported) Report(0);
    }
    void Report(int status) {
      reported = true;
      c.channel_.observer->RequestEnded({.method = c.reader_.Method(),
                                         .route = c.request_.Route(),
                                         .status = status,
                                         .elapsed = Clock::now() - start,
                                         .bytesIn = std::exchange(c.channel_.in, 0),
                                         .bytesOut = std::exchange(c.channel_.out, 0)});
    }
    RequestReport(const RequestReport&) = delete;
    RequestReport& operator=(const RequestReport&) = delete;
  };

  std::shared_ptr<Server::Shared> shared_;
  Channel<Stream> channel_;
  RequestReader<Stream> reader_;
  Request request_;
  Response response_;
  std::string head_;
  error_code writeError_;       // of the last reply written
  std::uint32_t idleWait_ = 0;  // which wait for a request
  bool idle_ = false;           // waiting for a request's first bytes
  bool served_ = false;         // a request was answered on it

  // "write tcp 127.0.0.1:8002->127.0.0.1:50312: write: broken pipe"
  Error WriteErrorText() {
    std::string why;
    if (writeError_ == beast::error::timeout) {
      why = "i/o timeout";
    } else {
      why = "write: " + writeError_.message();
      if (why.size() > 7 && why[7] >= 'A' && why[7] <= 'Z') why[7] = static_cast<char>(why[7] - 'A' + 'a');
    }
    return Error(channel_.OpErrorText("write", why));
  }
};

template <class Stream>
asio::awaitable<void> Connection<Stream>::Serve() {
  if constexpr (kTls) {
    channel_.ExpireAt(HandshakeDeadline());
    auto [ec] = co_await channel_.stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (ec) co_return;
  }
  // The first request's clock starts once the connection is up, later
  // ones' with their first byte; between requests the idle limit applies.
  const auto start = Clock::now();
  for (bool first = true;; first = false) {
    if (!reader_.Buffered()) {
      // idle: the last reply's memory goes, the reader gives back its own
      response_.Release();
      std::string().swap(head_);
      channel_.ExpireAt(first ? HeaderDeadline(start) : IdleDeadline());
      ++idleWait_;
      idle_ = true;
      const bool more = co_await reader_.AwaitRequest();
      idle_ = false;
      if (!more) co_return;
    }
    if (!co_await ServeRequest(first ? start : Clock::now())) co_return;
    served_ = true;
  }
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::ServeRequest(Clock::time_point t0) {
  const ServerOptions& opts = shared_->options;
  channel_.readDeadline = ReadDeadline(t0);
  channel_.ExpireAt(HeaderDeadline(t0));
  request_.SetRoute(-1);
  if (const error_code ec = co_await reader_.ReadHeader()) {
    if (const HeaderRefusal refusal = RefusalOf(ec, reader_.Header()); refusal.status != 0) {
      channel_.Refused(refusal.cause);
      std::optional<RequestReport> report;
      if (channel_.observer) report.emplace(*this);
      co_await WriteError(refusal.status, refusal.text, report ? &*report : nullptr);
    }
    co_return false;
  }
  std::optional<RequestReport> report;
  if (channel_.observer) report.emplace(*this);
  channel_.writeDeadline = WriteDeadline();
  response_.Reset();
  if (!opts.serverHeader.empty()) response_.SetHeader("Server", opts.serverHeader);

  if (const std::string_view refusal = Refusal(); !refusal.empty()) {
    channel_.Refused(RefusalCause::malformed);
    co_await WriteError(refusal == kNotImplemented ? 501 : 400, refusal, report ? &*report : nullptr);
    co_return false;
  }
  if (auto expect = request_.Header("Expect")) {
    if (reader_.Header().version() >= 11 && EqualFold(*expect, "100-continue")) {
      reader_.ExpectContinue();
    } else {
      response_.SetStatus(417);
      if (co_await Write(false)) {
        if (report) report->Sent(417);
        co_await Linger();
      }
      co_return false;
    }
  }

  if (request_.Method() == "OPTIONS" && request_.Target() == "*") {
    // a question about the server itself; nothing to route
  } else {
    // The listener's handler (http/handler.hpp); the gateway's is its router,
    // bound in API::Run (src/gateway/api.cpp).
    co_await shared_->handler(request_, response_);
  }

  bool keep_alive =
      reader_.KeepAlive() && !shared_->stopping.load(std::memory_order_relaxed) && !shared_->draining.load();
  if (auto c = response_.GetHeader("Connection"); c && EqualFold(*c, "close")) keep_alive = false;
  // the next request follows what the handler left unread of this body
  if (keep_alive && !co_await reader_.Drain()) keep_alive = false;
  if (!co_await Write(keep_alive)) {
    if (auto told = response_.GetWriteFailed()) told(WriteErrorText());
    co_return false;
  }
  if (report) report->Sent(response_.Status());
  if (!keep_alive) {
    co_await Linger();
    co_return false;
  }
  co_return true;
}

template <class Stream>
std::string_view Connection<Stream>::Refusal() {
  const RequestHeader& msg = reader_.Header();
  if (!request_.Reset(msg, channel_.remote, kTls, &reader_)) return "400 Bad Request";
  // chunked is the one transfer coding a request body may have; with any
  // other the body's end is unknown
  if (const auto te = msg.count(bhttp::field::transfer_encoding); te > 0) {
    if (te > 1 || !EqualFold(msg[bhttp::field::transfer_encoding], "chunked")) return kNotImplemented;
  }
  const std::size_t hosts = msg.count(bhttp::field::host);
  if (hosts > 1) return "400 Bad Request: too many Host headers";
  if (hosts == 0 && msg.version() >= 11 && request_.Authority().empty()) {
    return "400 Bad Request: missing required Host header";
  }
  return {};
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::Write(bool keep_alive) {
  const RequestHeader& msg = reader_.Header();
  head_.clear();
  const bool with_body = AppendResponseHead(
      head_, response_,
      {.headRequest = msg.method() == bhttp::verb::head, .keepAlive = keep_alive, .version = msg.version()});
  // past the deadline the reply is lost, as a write would fail
  if (Clock::now() >= channel_.writeDeadline) {
    writeError_ = beast::error::timeout;
    co_return false;
  }
  channel_.ExpireAt(channel_.writeDeadline);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_),
                                                  with_body ? asio::buffer(response_.Body()) : asio::const_buffer()};
  auto [ec, n] = co_await asio::async_write(channel_.stream, buffers, kTuple);
  channel_.out += n;
  // a stream that stops short without an error must not pass for a reply sent
  if (!ec && n != asio::buffer_size(buffers)) ec = make_error_code(boost::system::errc::io_error);
  writeError_ = ec;
  co_return !ec;
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::WriteError(int status, std::string_view text, RequestReport* report) {
  // the server's own reply to a request it could not take: plain text, then close
  head_.clear();
  Response& res = response_;
  res.Reset();
  res.SetStatus(status);
  if (!shared_->options.serverHeader.empty()) res.SetHeader("Server", shared_->options.serverHeader);
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetBody(std::string(text));
  AppendResponseHead(head_, res, {.headRequest = false, .keepAlive = false, .version = 11});
  head_ += text;
  channel_.ExpireAt(WriteDeadline());
  auto [ec, n] = co_await asio::async_write(channel_.stream, asio::buffer(head_), kTuple);
  channel_.out += n;
  if (ec) co_return;
  if (report) report->Sent(status);
  co_await Linger();
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::Linger() {
  channel_.ExpireAt(Clock::now() + kLinger);
  if constexpr (kTls) {
    // Sends close_notify and waits for the peer's. A client still sending
    // its body makes this fail at its next record: what it sends from then
    // on is dropped below, undecrypted, so that it reads our reply rather
    // than a reset.
    auto [sec] = co_await channel_.stream.async_shutdown(kTuple);
    if (!sec) co_return;
  }
  error_code ec;
  channel_.Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  // read and drop until the client closes or the time is up
  std::array<char, 4096> sink;
  while (true) {
    auto [rec, n] = co_await channel_.Lowest().async_read_some(asio::buffer(sink), kTuple);
    if (rec) break;
  }
}

template <class Conn, class... A>
void Launch(const std::shared_ptr<Server::Shared>& shared, std::string remote, A&&... stream_args) {
  auto conn = std::make_shared<Conn>(shared, std::move(remote), std::forward<A>(stream_args)...);
  if (!shared->Register(conn)) return;  // stopping: the socket closes with conn
  auto ex = conn->Executor();
  asio::co_spawn(ex, Conn::Run(std::move(conn)), asio::detached);
}

}  // namespace

std::string PeerText(const asio::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  std::string out;
  if (addr.is_v6()) {
    out += '[';
    out += addr.to_string();
    out += ']';
  } else {
    out += addr.to_string();
  }
  out += ':';
  out += std::to_string(ep.port());
  return out;
}

void StartConnection(const std::shared_ptr<Server::Shared>& shared, asio::ip::tcp::socket socket) {
  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  // out of memory, this connection is lost, not the accept loop
  try {
    std::string remote = PeerText(peer);
    if (shared->options.tls) {
      // Asio's TLS stream, not Beast's ssl_stream: the flat_stream in that
      // one writes nothing when what is left to write starts with an empty
      // buffer and the rest is over 16 KiB (a reply's head sent, its body
      // not), and async_write takes the empty write for the end: every
      // larger reply lost its body.
      using Conn = Connection<asio::ssl::stream<beast::tcp_stream>>;
      Launch<Conn>(shared, std::move(remote), beast::tcp_stream(std::move(socket)), *shared->options.tls);
    } else {
      using Conn = Connection<beast::tcp_stream>;
      Launch<Conn>(shared, std::move(remote), std::move(socket));
    }
  } catch (const std::exception& e) {
    log::Error("http: cannot serve a connection: %s", std::string_view(e.what()));
  }
}

}  // namespace apigw::http::detail
