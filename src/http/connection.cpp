// One connection, one coroutine: read a request header, let the handler
// build the reply (reading the body if it wants it), write the reply, and
// loop while the connection is kept alive. Every read and write runs under
// the deadline that applies to it, set right before it.
//
// The parser is fed from this coroutine rather than from Beast's composed
// reads: it throws (a field name or value past 64 KiB, a body or trailer
// that does not fit in memory), and what it throws from inside a completion
// handler would leave io_context::run and end the process.
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/body_sink.hpp"
#include "http/header_key.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server_shared.hpp"
#include "http/wire.hpp"
#include "log/log.hpp"

namespace apigw::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// An unread body up to this size is read and dropped so the connection can
// serve the next request; a larger one closes the connection.
constexpr std::uint64_t kMaxDrain = 256 * 1024;
// How long a closing connection keeps reading what the client still sends,
// so that the client sees the reply rather than a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);
// Buffers larger than this are given back while a connection sits idle.
constexpr std::size_t kIdleBufferKeep = 512;
constexpr std::size_t kActiveRead = 4096;
constexpr std::string_view kNotImplemented = "Unsupported transfer encoding";
// The longest chunk line (size and extensions) or trailer section taken:
// Beast's own bound is the buffer's, past a megabyte.
constexpr std::size_t kMaxChunkLine = 4096;
// What one header line costs once parsed, beyond its bytes: Beast's field
// element, and the copies the handler makes. Charged to the header budget
// for every line received, so that a megabyte of tiny fields counts for
// what it will take.
constexpr std::size_t kLineCost = 128;
// The time a reply still gets once the body it waited for came too slowly.
constexpr auto kLateReply = std::chrono::seconds(10);
// How long a draining server waits for the next request of a kept connection.
constexpr auto kDrainGrace = std::chrono::seconds(1);

Clock::time_point After(Clock::duration d) { return d > Clock::duration::zero() ? Clock::now() + d : Clock::time_point::max(); }

// The text of a failed body read, as the pipeline logs it.
std::string BodyErrorText(const error_code& ec) {
  if (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream || ec == asio::error::eof) {
    return "unexpected EOF";
  }
  if (ec == beast::error::timeout) return "i/o timeout";
  if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension) return "malformed chunked encoding";
  return ec.message();
}

std::string PeerText(const asio::ip::tcp::endpoint& ep);

std::size_t CountLines(std::string_view s) {
  std::size_t n = 0;
  for (const char* p = s.data(); (p = static_cast<const char*>(std::memchr(p, '\n', s.data() + s.size() - p)));
       ++p)
    ++n;
  return n;
}

// Each chunk's declared size, checked before its data is read: past the
// largest signed 64-bit number it is broken framing, as most parsers read
// it, not the start of a body that never ends; past what the body may
// still hold it fails at once, as a declared Content-Length does.
struct ChunkSizeCheck {
  const BodySink::value_type* sink = nullptr;

  void operator()(std::uint64_t size, boost::core::string_view, error_code& ec) const {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      ec = bhttp::error::bad_chunk;
    } else if (sink->limit && size > sink->limit - sink->received) {
      ec = bhttp::error::body_limit;
    }
  }
};

// A field continued on the next line (obs-fold): Beast joins the lines,
// where a proxy in front may not. `fields` are whole fields as the parser
// took them, a field with its continuation lines.
bool HasFoldedLine(std::string_view fields) {
  for (std::size_t i = fields.find('\n'); i != std::string_view::npos && i + 1 < fields.size();
       i = fields.find('\n', i + 1)) {
    if (fields[i + 1] == ' ' || fields[i + 1] == '\t') return true;
  }
  return false;
}

// Beast's chunk parser looks for CRLF alone and waits as long as a line
// ends in a bare LF: such a line is broken framing. `from` is where the
// check stopped last time.
bool HasBareLf(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    const void* lf = std::memchr(s.data() + i, '\n', s.size() - i);
    if (!lf) return false;
    i = static_cast<std::size_t>(static_cast<const char*>(lf) - s.data());
    if (i == 0 || s[i - 1] != '\r') return true;
  }
  return false;
}

template <class Stream>
class Connection final : public ConnectionBase,
                         public BodySource,
                         public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  template <class... A>
  Connection(std::shared_ptr<Server::Shared> shared, std::string remote, A&&... stream_args)
      : shared_(std::move(shared)),
        remote_(std::move(remote)),
        stream_(std::forward<A>(stream_args)...),
        buffer_(shared_->options.max_header_bytes + 64 * 1024),
        header_lease_(shared_->options.header_budget.get()),
        body_lease_(shared_->options.body_budget.get()) {}

  static asio::awaitable<void> Run(std::shared_ptr<Connection> self) {
    if (self->observer_) self->observer_->ConnectionOpened();
    try {
      co_await self->Serve();
    } catch (const std::exception& e) {
      log::Error("http: panic serving %s: %s", self->remote_, std::string_view(e.what()));
    } catch (...) {
      log::Error("http: panic serving %s", self->remote_);
    }
    self->Close();
    if (self->observer_) self->observer_->ConnectionClosed(std::exchange(self->in_, 0), std::exchange(self->out_, 0));
    self->shared_->Unregister(*self);
  }

  void Close() override {
    error_code ec;
    Lowest().socket().close(ec);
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
    if (!timer_) timer_ = std::make_unique<asio::steady_timer>(stream_.get_executor());
    timer_->expires_after(kDrainGrace);
    timer_->async_wait([self = this->shared_from_this(), wait = idle_wait_](error_code ec) {
      if (ec || !self->idle_ || self->idle_wait_ != wait) return;
      error_code ignored;
      if (self->Lowest().socket().available(ignored) == 0) self->Lowest().cancel();
    });
  }
  asio::any_io_executor Executor() override { return stream_.get_executor(); }

  asio::awaitable<Result<std::string>> ReadBody(std::int64_t limit) override;

 private:
  // none: the request has no body; read: ReadBody returned it
  enum class BodyState { none, unread, read, failed };

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }
  void ExpireAt(Clock::time_point t) {
    if (t == Clock::time_point::max()) Lowest().expires_never();
    else Lowest().expires_at(t);
  }

  using Parser = bhttp::request_parser<BodySink>;

  // Reads and parses until the parser has the header (or the whole
  // message): no error, or the first read or parse error. A header that
  // the header budget cannot take fails with BudgetSpent().
  asio::awaitable<error_code> Parse(bool whole);
  // The rest of the message, by `deadline`, past which the read fails with
  // beast::error::timeout. The socket stays open for the reply, where the
  // stream's own expiry would close it.
  asio::awaitable<error_code> ParseBody(Clock::time_point deadline);
  // The header's buffer and parsed lines, charged to the header budget.
  bool ChargeHeader() { return header_lease_.Resize(buffer_.capacity() + std::size_t{header_lines_} * kLineCost); }
  void Refused(RefusalCause cause) {
    if (observer_) observer_->Refused(cause);
  }
  // "read tcp 127.0.0.1:8002->127.0.0.1:50312: i/o timeout", for reads and writes alike.
  std::string OpErrorText(std::string_view op, std::string_view why) {
    error_code ignored;
    return std::string(op) + " tcp " + PeerText(Lowest().socket().local_endpoint(ignored)) + "->" + remote_ + ": " +
           std::string(why);
  }
  // One put of the buffered bytes into the parser, what it throws made an error.
  std::size_t Put(bool whole, error_code& ec) noexcept;
  std::string_view BufferText() const {
    const auto b = buffer_.cdata();
    return {static_cast<const char*>(b.data()), b.size()};
  }

  asio::awaitable<void> Serve();
  asio::awaitable<bool> Handshake();
  // Waits for the first bytes of a request, holding little memory meanwhile.
  asio::awaitable<bool> AwaitNextRequest(Clock::time_point until);
  // One request from its header to the reply; false when the connection ends.
  asio::awaitable<bool> ServeRequest(Clock::time_point t0);
  // Why the server refuses the request without asking the handler; empty
  // when it does not.
  std::string_view Refusal();
  asio::awaitable<bool> Drain();
  asio::awaitable<bool> Write(bool keep_alive);
  struct RequestReport;
  // The server's own plain-text reply to a request it will not serve; once
  // it is out, the request is reported (when report is given) and the
  // connection lingers before it closes.
  asio::awaitable<void> WriteError(int status, std::string_view text, RequestReport* report);
  asio::awaitable<void> Linger();
  // The header must be in before both its own limit and the whole read's.
  Clock::time_point HeaderDeadline(Clock::time_point t0) const {
    const Timeouts& t = shared_->options.timeouts;
    Clock::duration d = t.read_header > Clock::duration::zero() ? t.read_header : t.read;
    if (t.read_header > Clock::duration::zero() && t.read > Clock::duration::zero()) d = std::min(t.read_header, t.read);
    return d > Clock::duration::zero() ? t0 + d : Clock::time_point::max();
  }
  Clock::duration IdleTimeout() const {
    const Timeouts& t = shared_->options.timeouts;
    return t.idle > Clock::duration::zero() ? t.idle : t.read;
  }

  // Reports one request to the observer: once its reply is out, or when it
  // goes out of scope without one.
  struct RequestReport {
    Connection& c;
    Clock::time_point start = Clock::now();
    bool reported = false;
    explicit RequestReport(Connection& conn) : c(conn) { c.observer_->RequestStarted(); }
    // Reported at once: a linger before the close is not the request's time.
    void Sent(int status) {
      if (!reported) Report(status);
    }
    ~RequestReport() {
      if (!reported) Report(0);
    }
    void Report(int status) {
      reported = true;
      std::string_view method;
      if (c.parser_ && c.parser_->is_header_done()) method = c.parser_->get().method_string();
      c.observer_->RequestEnded({.method = method,
                                 .route = c.request_.Route(),
                                 .status = status,
                                 .elapsed = Clock::now() - start,
                                 .bytes_in = std::exchange(c.in_, 0),
                                 .bytes_out = std::exchange(c.out_, 0)});
    }
    RequestReport(const RequestReport&) = delete;
    RequestReport& operator=(const RequestReport&) = delete;
  };

  std::shared_ptr<Server::Shared> shared_;
  ServerObserver* const observer_ = shared_->options.observer.get();
  std::uint64_t in_ = 0, out_ = 0;  // bytes not reported yet
  std::string remote_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::unique_ptr<Parser> parser_;  // only while a request is in
  Request request_;
  Response response_;
  std::string head_;
  Clock::time_point read_deadline_, write_deadline_;
  BodyState body_ = BodyState::none;
  ChunkSizeCheck chunk_check_;  // the parser holds a reference
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool idle_ = false;  // waiting for a request's first bytes
  bool body_timed_out_ = false;
  bool served_ = false;  // a request was answered on it
  std::uint32_t header_lines_ = 0;  // line ends of the header being read
  error_code write_error_;  // of the last reply written
  MemoryBudget::Lease header_lease_, body_lease_;
  // A body read's deadline, or a drain's grace for an idle connection; made
  // when first needed: idle connections hold less.
  std::unique_ptr<asio::steady_timer> timer_;
  std::uint64_t body_wait_ = 0;  // which ParseBody the timer is for; odd while one waits
  std::uint32_t idle_wait_ = 0;  // which wait for a request

  // "write tcp 127.0.0.1:8002->127.0.0.1:50312: write: broken pipe"
  Error WriteErrorText() {
    std::string why;
    if (write_error_ == beast::error::timeout) {
      why = "i/o timeout";
    } else {
      why = "write: " + write_error_.message();
      if (why.size() > 7 && why[7] >= 'A' && why[7] <= 'Z') why[7] = static_cast<char>(why[7] - 'A' + 'a');
    }
    return Error(OpErrorText("write", why));
  }
};

template <class Stream>
asio::awaitable<void> Connection<Stream>::Serve() {
  if constexpr (kTls) {
    if (!co_await Handshake()) co_return;
  }
  // The first request's clock starts once the connection is up, later
  // ones' with their first byte; between requests the idle limit applies.
  const auto start = Clock::now();
  for (bool first = true;; first = false) {
    if (buffer_.size() == 0) {
      const auto until = first ? HeaderDeadline(start) : After(IdleTimeout());
      if (!co_await AwaitNextRequest(until)) co_return;
    }
    if (!co_await ServeRequest(first ? start : Clock::now())) co_return;
    served_ = true;
  }
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::Handshake() {
  // the handshake gets the tightest of the limits
  const Timeouts& t = shared_->options.timeouts;
  Clock::duration limit = Clock::duration::max();
  for (auto d : {t.read_header, t.read, t.write}) {
    if (d > Clock::duration::zero()) limit = std::min(limit, d);
  }
  ExpireAt(limit == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + limit);
  auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, kTuple);
  co_return !ec;
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::AwaitNextRequest(Clock::time_point until) {
  // An idle connection holds as little as possible: what one request needs
  // is built again when the next one comes.
  parser_.reset();
  response_.Release();
  std::string().swap(head_);
  if (buffer_.capacity() > kIdleBufferKeep) buffer_.shrink_to_fit();
  header_lease_.Release();
  body_lease_.Release();
  // A draining server waits for a kept connection's next request only as
  // long as a client sending it right now needs (see CloseIfIdle); a new
  // connection's first request it waits for as usual.
  if (served_ && shared_->draining.load()) until = std::min(until, Clock::now() + kDrainGrace);
  ExpireAt(until);
  ++idle_wait_;
  idle_ = true;
  auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)), kTuple);
  idle_ = false;
  in_ += n;
  if (ec) co_return false;
  buffer_.commit(n);
  co_return true;
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::ServeRequest(Clock::time_point t0) {
  const ServerOptions& opts = shared_->options;
  read_deadline_ = opts.timeouts.read > Clock::duration::zero() ? t0 + opts.timeouts.read : Clock::time_point::max();
  ExpireAt(HeaderDeadline(t0));

  header_lines_ = 0;
  parser_ = std::make_unique<Parser>();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(opts.max_header_bytes, UINT32_MAX)));
  parser_->body_limit(boost::none);  // ReadBody applies the caller's limit
  chunk_check_.sink = &parser_->get().body();
  parser_->on_chunk_header(chunk_check_);
  request_.SetRoute(-1);
  {
    const error_code ec = co_await Parse(false);
    if (ec) {
      int status = 0;
      std::string_view text;
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow || ec == BudgetSpent()) {
        status = 431;
        text = "431 Request Header Fields Too Large";
        Refused(ec == BudgetSpent() ? RefusalCause::headerBudget : RefusalCause::headerTooLarge);
      } else if (ec == bhttp::error::bad_transfer_encoding &&
                 parser_->get().count(bhttp::field::content_length) == 0) {
        status = 501;
        text = "Unsupported transfer encoding";
        Refused(RefusalCause::malformed);
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                 ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        status = 400;
        text = "400 Bad Request";
        Refused(RefusalCause::malformed);
      }
      // a dropped connection or a time-out gets no reply
      if (status != 0) {
        std::optional<RequestReport> report;
        if (observer_) report.emplace(*this);
        co_await WriteError(status, text, report ? &*report : nullptr);
      }
      co_return false;
    }
  }
  std::optional<RequestReport> report;
  if (observer_) report.emplace(*this);
  write_deadline_ = After(opts.timeouts.write);

  auto& msg = parser_->get();
  msg.body() = {};
  body_ = parser_->is_done() ? BodyState::none : BodyState::unread;
  continue_sent_ = false;
  expect_continue_ = false;
  response_.Reset();
  if (!opts.server_header.empty()) response_.SetHeader("Server", opts.server_header);

  if (const std::string_view refusal = Refusal(); !refusal.empty()) {
    Refused(RefusalCause::malformed);
    co_await WriteError(refusal == kNotImplemented ? 501 : 400, refusal, report ? &*report : nullptr);
    co_return false;
  }
  if (auto expect = request_.Header("Expect")) {
    if (msg.version() >= 11 && EqualFold(*expect, "100-continue")) {
      expect_continue_ = true;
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
    co_await shared_->handler(request_, response_);
  }

  bool keep_alive = msg.keep_alive() && !shared_->stopping.load(std::memory_order_relaxed) &&
                    !shared_->draining.load();
  if (auto c = response_.GetHeader("Connection"); c && EqualFold(*c, "close")) keep_alive = false;
  if (keep_alive && !co_await Drain()) keep_alive = false;
  if (body_ == BodyState::failed) keep_alive = false;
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
  const auto& msg = parser_->get();
  if (!request_.Reset(msg, remote_, kTls, this)) return "400 Bad Request";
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
asio::awaitable<Result<std::string>> Connection<Stream>::ReadBody(std::int64_t limit) {
  if (body_ == BodyState::none) {
    body_ = BodyState::read;
    co_return std::string();
  }
  if (body_ != BodyState::unread) co_return Fail("http: invalid Read on closed Body");
  const std::uint64_t max = limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
  // a declared length past the limit fails before a byte is read (or asked for)
  if (auto length = parser_->content_length(); max && length && *length > max) {
    body_ = BodyState::failed;
    co_return Fail(std::string(kBodyTooLarge), ErrorKind::tooLarge);
  }
  if (expect_continue_ && !continue_sent_) {
    continue_sent_ = true;
    if (Clock::now() >= write_deadline_) {
      body_ = BodyState::failed;
      co_return Fail("i/o timeout");
    }
    ExpireAt(write_deadline_);
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), kTuple);
    out_ += n;
    if (ec) {
      body_ = BodyState::failed;
      co_return Fail(BodyErrorText(ec));
    }
  }

  std::string out;
  auto& sink = parser_->get().body();
  sink = {&out, max, 0, &body_lease_};
  const error_code ec = co_await ParseBody(read_deadline_);
  sink = {};
  if (!ec) {
    body_ = BodyState::read;
    co_return out;
  }
  body_ = BodyState::failed;
  out = {};
  body_lease_.Release();
  if (ec == bhttp::error::body_limit) co_return Fail(std::string(kBodyTooLarge), ErrorKind::tooLarge);
  if (ec == BudgetSpent()) {
    Refused(RefusalCause::bodyBudget);
    co_return Fail(std::string(kBodyBudgetSpent), ErrorKind::unavailable);
  }
  if (ec == beast::error::timeout) {
    // the client gets the reply to its slow body if it still reads
    if (write_deadline_ != Clock::time_point::max())
      write_deadline_ = std::max(write_deadline_, Clock::now() + kLateReply);
    co_return Fail(OpErrorText("read", "i/o timeout"), ErrorKind::timeout);
  }
  co_return Fail(BodyErrorText(ec));
}

template <class Stream>
std::size_t Connection<Stream>::Put(bool whole, error_code& ec) noexcept {
  try {
    return parser_->put(buffer_.data(), ec);
  } catch (const std::bad_alloc&) {
    // a body (or trailer) too large to keep; a header cannot get that far
    ec = whole ? bhttp::error::body_limit : bhttp::error::header_limit;
  } catch (const std::exception&) {
    // std::length_error: a field name or value too large for Beast's fields
    ec = bhttp::error::header_limit;
  }
  return 0;
}

template <class Stream>
asio::awaitable<error_code> Connection<Stream>::Parse(bool whole) {
  // as Beast's read: eager for the body, header alone otherwise
  parser_->eager(whole);
  std::size_t lf_checked = 0;  // of the bytes the parser left in the buffer
  auto done = [&] { return whole ? parser_->is_done() : parser_->is_header_done(); };
  if (!whole) {
    header_lines_ = static_cast<std::uint32_t>(CountLines(BufferText()));
    if (!ChargeHeader()) co_return BudgetSpent();
  }
  while (!done()) {
    if (buffer_.size() > 0) {
      error_code ec;
      const std::size_t used = Put(whole, ec);
      if (!whole && HasFoldedLine(BufferText().substr(0, used))) co_return bhttp::error::bad_value;
      buffer_.consume(used);
      if (used > 0) lf_checked = 0;
      if (!ec) continue;
      if (ec != bhttp::error::need_more) co_return ec;
      // Left over from a chunked body: the start of a chunk line or of the trailer.
      if (whole && parser_->chunked() && buffer_.size() > 0) {
        const std::string_view text = BufferText();
        if (text.size() > kMaxChunkLine || HasBareLf(text, lf_checked)) co_return bhttp::error::bad_chunk;
        lf_checked = text.size();
      }
    }
    // The idle read takes at most kIdleBufferKeep bytes; once a request is
    // coming, read the rest of a usual head in one go rather than 512 bytes
    // at a time.
    const std::size_t size = std::min(std::max(beast::read_size(buffer_, 65536), kActiveRead),
                                      buffer_.max_size() - buffer_.size());
    if (size == 0) co_return bhttp::error::buffer_overflow;
    const auto space = buffer_.prepare(size);
    if (!whole && !ChargeHeader()) co_return BudgetSpent();
    auto [ec, n] = co_await stream_.async_read_some(space, kTuple);
    in_ += n;
    buffer_.commit(n);
    if (!whole) header_lines_ += static_cast<std::uint32_t>(CountLines(BufferText().substr(buffer_.size() - n)));
    if (ec == asio::error::eof) {
      if (!parser_->got_some()) co_return bhttp::error::end_of_stream;
      error_code eof;
      parser_->put_eof(eof);
      co_return eof;
    }
    if (ec) co_return ec;
  }
  co_return error_code();
}

template <class Stream>
asio::awaitable<error_code> Connection<Stream>::ParseBody(Clock::time_point deadline) {
  ExpireAt(Clock::time_point::max());
  if (deadline == Clock::time_point::max()) co_return co_await Parse(true);
  if (Clock::now() >= deadline) co_return beast::error::timeout;
  if (!timer_) timer_ = std::make_unique<asio::steady_timer>(stream_.get_executor());
  const std::uint64_t wait = ++body_wait_;  // odd: waiting
  body_timed_out_ = false;
  timer_->expires_at(deadline);
  // The timer's handler may run after this read ended, even after a later
  // one began: it acts only for the wait it was set for.
  timer_->async_wait([self = this->shared_from_this(), wait](error_code ec) {
    if (ec || self->body_wait_ != wait) return;
    self->body_timed_out_ = true;
    error_code ignored;
    self->Lowest().socket().cancel(ignored);
  });
  error_code ec = co_await Parse(true);
  ++body_wait_;  // even: none
  timer_->cancel();
  if (body_timed_out_) ec = beast::error::timeout;
  co_return ec;
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::Drain() {
  if (body_ == BodyState::failed) co_return false;
  if (body_ != BodyState::unread || parser_->is_done()) co_return true;
  // the client still waits for our word before sending the body: it may never come
  if (expect_continue_ && !continue_sent_) co_return false;
  if (auto length = parser_->content_length(); length && *length > kMaxDrain) co_return false;
  auto& sink = parser_->get().body();
  sink = {nullptr, kMaxDrain, 0};
  const error_code ec = co_await ParseBody(read_deadline_);
  sink = {};
  body_ = ec ? BodyState::failed : BodyState::read;
  co_return !ec;
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::Write(bool keep_alive) {
  const auto& msg = parser_->get();
  head_.clear();
  const bool with_body = AppendResponseHead(
      head_, response_, {.head_request = msg.method() == bhttp::verb::head, .keep_alive = keep_alive, .version = msg.version()});
  // past the deadline the reply is lost, as a write would fail
  if (Clock::now() >= write_deadline_) {
    write_error_ = beast::error::timeout;
    co_return false;
  }
  ExpireAt(write_deadline_);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_),
                                                  with_body ? asio::buffer(response_.Body()) : asio::const_buffer()};
  auto [ec, n] = co_await asio::async_write(stream_, buffers, kTuple);
  out_ += n;
  // a stream that stops short without an error must not pass for a reply sent
  if (!ec && n != asio::buffer_size(buffers)) ec = make_error_code(boost::system::errc::io_error);
  write_error_ = ec;
  co_return !ec;
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::WriteError(int status, std::string_view text, RequestReport* report) {
  // the server's own reply to a request it could not take: plain text, then close
  head_.clear();
  Response& res = response_;
  res.Reset();
  res.SetStatus(status);
  if (!shared_->options.server_header.empty()) res.SetHeader("Server", shared_->options.server_header);
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetBody(std::string(text));
  AppendResponseHead(head_, res, {.head_request = false, .keep_alive = false, .version = 11});
  head_ += text;
  ExpireAt(After(shared_->options.timeouts.write));
  auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(head_), kTuple);
  out_ += n;
  if (ec) co_return;
  if (report) report->Sent(status);
  co_await Linger();
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::Linger() {
  ExpireAt(Clock::now() + kLinger);
  if constexpr (kTls) {
    // Sends close_notify and waits for the peer's. A client still sending
    // its body makes this fail at its next record: what it sends from then
    // on is dropped below, undecrypted, so that it reads our reply rather
    // than a reset.
    auto [sec] = co_await stream_.async_shutdown(kTuple);
    if (!sec) co_return;
  }
  error_code ec;
  Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  // read and drop until the client closes or the time is up
  std::array<char, 4096> sink;
  while (true) {
    auto [rec, n] = co_await Lowest().async_read_some(asio::buffer(sink), kTuple);
    if (rec) break;
  }
}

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

template <class Conn, class... A>
void Launch(const std::shared_ptr<Server::Shared>& shared, std::string remote, A&&... stream_args) {
  auto conn = std::make_shared<Conn>(shared, std::move(remote), std::forward<A>(stream_args)...);
  if (!shared->Register(conn)) return;  // stopping: the socket closes with conn
  auto ex = conn->Executor();
  asio::co_spawn(ex, Conn::Run(std::move(conn)), asio::detached);
}

}  // namespace

void StartConnection(std::shared_ptr<Server::Shared> shared, asio::ip::tcp::socket socket) {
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
