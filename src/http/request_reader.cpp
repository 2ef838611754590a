#include "http/request_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

namespace apigw::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// An unread body up to this size is read and dropped so the connection can
// serve the next request; a larger one closes the connection.
constexpr std::uint64_t kMaxDrain = std::uint64_t{256} * 1024;
// Buffers larger than this are given back while a connection sits idle.
constexpr std::size_t kIdleBufferKeep = 512;
constexpr std::size_t kActiveRead = 4096;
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

// The text of a failed body read, as the pipeline logs it.
std::string BodyErrorText(const error_code& ec) {
  if (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream || ec == asio::error::eof) {
    return "unexpected EOF";
  }
  if (ec == beast::error::timeout) return "i/o timeout";
  if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension) return "malformed chunked encoding";
  return ec.message();
}

std::size_t CountLines(std::string_view s) {
  std::size_t n = 0;
  for (const char* p = s.data(); (p = static_cast<const char*>(std::memchr(p, '\n', s.data() + s.size() - p))); ++p)
    ++n;
  return n;
}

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

}  // namespace

void ChunkSizeCheck::operator()(std::uint64_t size, boost::core::string_view, error_code& ec) const {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    ec = bhttp::error::bad_chunk;
  } else if (sink->limit && size > sink->limit - sink->received) {
    ec = bhttp::error::body_limit;
  }
}

template <class Stream>
RequestReader<Stream>::RequestReader(Channel<Stream>& channel, ConnectionBase& owner, const ServerOptions& options,
                                     const std::atomic<bool>* draining)
    : channel_(channel),
      owner_(owner),
      buffer_(options.maxHeaderBytes + std::size_t{64} * 1024),
      headerLease_(options.headerBudget.get()),
      bodyLease_(options.bodyBudget.get()),
      headerLimit_(static_cast<std::uint32_t>(std::min<std::size_t>(options.maxHeaderBytes, UINT32_MAX))),
      draining_(Channel<Stream>::kTls ? nullptr : draining),
      idle_(draining_ != nullptr ? &IdleBuffers::Of(channel.stream.get_executor()) : nullptr) {}

template <class Stream>
asio::awaitable<bool> RequestReader<Stream>::AwaitRequest() {
  // An idle connection holds as little as possible: what one request needs
  // is built again when the next one comes.
  parser_.reset();
  fields_.Release();
  headerLease_.Release();
  bodyLease_.Release();
  const auto now = std::chrono::steady_clock::now();
  NoteRequestWait(now);
  // Just served: the buffer stays for a while, so that the next head comes
  // in one read (IdleBuffers). Over TLS the stream reads whole records into
  // its own buffer, whatever this one's size.
  if (idle_ != nullptr) {
    if (buffer_.capacity() > kIdleBufferKeep) {
      const std::optional<bool> kept = co_await AwaitWithKeptBuffer(now);
      if (kept) co_return *kept;
    } else {
      idle_->Touch(channel_.stream.get_executor(), now);
    }
  }
  if (buffer_.capacity() > kIdleBufferKeep) buffer_.shrink_to_fit();
  auto [ec, n] = co_await channel_.stream.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)), kTuple);
  channel_.in += n;
  if (ec) co_return false;
  buffer_.commit(n);
  co_return true;
}

template <class Stream>
asio::awaitable<std::optional<bool>> RequestReader<Stream>::AwaitWithKeptBuffer(
    std::chrono::steady_clock::time_point now) {
  IdleBuffers& idle = *idle_;
  idle.Add(*this, channel_.stream.get_executor(), now);
  auto [ec, n] = co_await channel_.stream.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)), kTuple);
  idle.Remove(*this);
  if (std::exchange(shrinking_, false) && ec == asio::error::operation_aborted) co_return std::nullopt;
  channel_.in += n;
  if (ec) co_return false;
  buffer_.commit(n);
  co_return true;
}

template <class Stream>
void RequestReader<Stream>::Shrink() {
  // A draining server ends idle waits itself, after a grace (CloseIfIdle):
  // a wait begun again here would outlast it.
  if (draining_->load()) return;
  shrinking_ = true;
  error_code ignored;
  channel_.Lowest().socket().cancel(ignored);
}

template <class Stream>
asio::awaitable<error_code> RequestReader<Stream>::ReadHeader() {
  // Not a coroutine itself, so that a header read costs one coroutine frame:
  // the parse loop's.
  headerLines_ = 0;
  parser_.reset();
  fields_.Release();
  parser_ = std::make_unique<Parser>(std::piecewise_construct, std::make_tuple(),
                                     std::make_tuple(FieldAllocator<char>(&fields_)));
  parser_->header_limit(headerLimit_);
  parser_->body_limit(boost::none);  // ReadBody applies the caller's limit
  chunkCheck_.sink = &parser_->get().body();
  parser_->on_chunk_header(chunkCheck_);
  continueSent_ = false;
  expectContinue_ = false;
  return Parse(false);
}

template <class Stream>
asio::awaitable<Result<std::string>> RequestReader<Stream>::ReadBody(std::int64_t limit) {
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
  if (expectContinue_ && !continueSent_) {
    continueSent_ = true;
    if (Clock::now() >= channel_.writeDeadline) {
      body_ = BodyState::failed;
      co_return Fail("i/o timeout");
    }
    channel_.ExpireAt(channel_.writeDeadline);
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(channel_.stream, asio::buffer(kContinue), kTuple);
    channel_.out += n;
    if (ec) {
      body_ = BodyState::failed;
      co_return Fail(BodyErrorText(ec));
    }
  }

  std::string out;
  auto& sink = parser_->get().body();
  sink = {&out, max, 0, &bodyLease_};
  const error_code ec = co_await ParseBody(channel_.readDeadline);
  sink = {};
  if (!ec) {
    body_ = BodyState::read;
    co_return out;
  }
  body_ = BodyState::failed;
  out = {};
  bodyLease_.Release();
  if (ec == bhttp::error::body_limit) co_return Fail(std::string(kBodyTooLarge), ErrorKind::tooLarge);
  if (ec == BudgetSpent()) {
    channel_.Refused(RefusalCause::bodyBudget);
    co_return Fail(std::string(kBodyBudgetSpent), ErrorKind::unavailable);
  }
  if (ec == beast::error::timeout) {
    // the client gets the reply to its slow body if it still reads
    if (channel_.writeDeadline != Clock::time_point::max())
      channel_.writeDeadline = std::max(channel_.writeDeadline, Clock::now() + kLateReply);
    co_return Fail(channel_.OpErrorText("read", "i/o timeout"), ErrorKind::timeout);
  }
  co_return Fail(BodyErrorText(ec));
}

template <class Stream>
asio::awaitable<bool> RequestReader<Stream>::Drain() {
  if (body_ == BodyState::failed) co_return false;
  if (body_ != BodyState::unread || parser_->is_done()) co_return true;
  // the client still waits for our word before sending the body: it may never come
  if (expectContinue_ && !continueSent_) co_return false;
  if (auto length = parser_->content_length(); length && *length > kMaxDrain) co_return false;
  auto& sink = parser_->get().body();
  sink = {nullptr, kMaxDrain, 0};
  const error_code ec = co_await ParseBody(channel_.readDeadline);
  sink = {};
  body_ = ec ? BodyState::failed : BodyState::read;
  co_return !ec;
}

template <class Stream>
bool RequestReader<Stream>::ChargeHeader() {
  return headerLease_.Resize(buffer_.capacity() + std::size_t{headerLines_} * kLineCost);
}

template <class Stream>
std::size_t RequestReader<Stream>::Put(bool whole, error_code& ec) noexcept {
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
asio::awaitable<error_code> RequestReader<Stream>::Parse(bool whole) {
  // as Beast's read: eager for the body, header alone otherwise
  parser_->eager(whole);
  std::size_t lf_checked = 0;  // of the bytes the parser left in the buffer
  auto done = [&] { return whole ? parser_->is_done() : parser_->is_header_done(); };
  if (!whole) {
    headerLines_ = static_cast<std::uint32_t>(CountLines(BufferText()));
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
    const std::size_t size =
        std::min(std::max(beast::read_size(buffer_, 65536), kActiveRead), buffer_.max_size() - buffer_.size());
    if (size == 0) co_return bhttp::error::buffer_overflow;
    const auto space = buffer_.prepare(size);
    if (!whole && !ChargeHeader()) co_return BudgetSpent();
    auto [ec, n] = co_await channel_.stream.async_read_some(space, kTuple);
    channel_.in += n;
    buffer_.commit(n);
    if (!whole) headerLines_ += static_cast<std::uint32_t>(CountLines(BufferText().substr(buffer_.size() - n)));
    if (ec == asio::error::eof) {
      if (!parser_->got_some()) co_return bhttp::error::end_of_stream;
      error_code eof;
      parser_->put_eof(eof);
      co_return eof;
    }
    if (ec) co_return ec;
  }
  if (!whole) body_ = parser_->is_done() ? BodyState::none : BodyState::unread;
  co_return error_code();
}

template <class Stream>
asio::awaitable<error_code> RequestReader<Stream>::ParseBody(Clock::time_point deadline) {
  channel_.ExpireAt(Clock::time_point::max());
  if (deadline == Clock::time_point::max()) co_return co_await Parse(true);
  if (Clock::now() >= deadline) co_return beast::error::timeout;
  asio::steady_timer& timer = channel_.Timer();
  const std::uint64_t wait = ++bodyWait_;  // odd: waiting
  bodyTimedOut_ = false;
  timer.expires_at(deadline);
  // The timer's handler may run after this read ended, even after a later
  // one began: it acts only for the wait it was set for.
  timer.async_wait([this, owner = owner_.shared_from_this(), wait](error_code ec) {
    if (ec || bodyWait_ != wait) return;
    bodyTimedOut_ = true;
    error_code ignored;
    channel_.Lowest().socket().cancel(ignored);
  });
  error_code ec = co_await Parse(true);
  ++bodyWait_;  // even: none
  timer.cancel();
  if (bodyTimedOut_) ec = beast::error::timeout;
  co_return ec;
}

template class RequestReader<beast::tcp_stream>;
template class RequestReader<asio::ssl::stream<beast::tcp_stream>>;

}  // namespace apigw::http::detail
