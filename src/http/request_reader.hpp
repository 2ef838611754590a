// Reads one connection's requests off its channel: each header, with the
// framing checks Beast's parser leaves out, and each body, either for the
// handler (Request::ReadBody ends in ReadBody here) or dropped when the
// handler left it unread. The session loop (connection.cpp) says when.
// Internal to the module.
//
// The parser is fed from the connection's coroutine rather than from
// Beast's composed reads: it throws (a field name or value past 64 KiB, a
// body or trailer that does not fit in memory), and what it throws from
// inside a completion handler would leave io_context::run and end the
// process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "helpers/error.hpp"
#include "http/body_sink.hpp"
#include "http/channel.hpp"
#include "http/idle_buffers.hpp"
#include "http/memory_budget.hpp"
#include "http/request.hpp"
#include "http/server.hpp"
#include "http/server_shared.hpp"

namespace apigw::http::detail {

// Each chunk's declared size, checked before its data is read: past the
// largest signed 64-bit number it is broken framing, as most parsers read
// it, not the start of a body that never ends; past what the body may
// still hold it fails at once, as a declared Content-Length does.
struct ChunkSizeCheck {
  const BodySink::value_type* sink = nullptr;

  void operator()(std::uint64_t size, boost::core::string_view, boost::system::error_code& ec) const;
};

template <class Stream>
class RequestReader final : public BodySource, private IdleBuffers::Entry {
 public:
  // `owner` holds this reader; a body read's timer keeps it alive. With
  // `draining` (a plain connection on a loop of its own thread), the read
  // buffer is kept between requests as IdleBuffers says, until the server
  // drains.
  RequestReader(Channel<Stream>& channel, ConnectionBase& owner, const ServerOptions& options,
                const std::atomic<bool>* draining);

  // Bytes of a further request are in already: it came with the last one.
  bool Buffered() const { return buffer_.size() > 0; }
  // Waits for the first bytes of a request, under the expiry set on the
  // stream, holding little memory meanwhile. False when the connection ends.
  boost::asio::awaitable<bool> AwaitRequest();
  // Reads and parses a request's header under the expiry set on the stream:
  // no error, or the first read or parse error; BudgetSpent() for a header
  // the header budget cannot take.
  boost::asio::awaitable<boost::system::error_code> ReadHeader();

  // The header ReadHeader read (what it got of it, when it failed).
  const RequestHeader& Header() const { return parser_->get(); }
  // As received; empty until the header is in.
  std::string_view Method() const {
    if (!parser_ || !parser_->is_header_done()) return {};
    return parser_->get().method_string();
  }
  // The request lets the connection stay open after its reply.
  bool KeepAlive() const { return parser_->get().keep_alive(); }
  // The client waits for "100 Continue" before it sends the body: ReadBody
  // sends it, and a body nobody asked for is not waited for.
  void ExpectContinue() { expectContinue_ = true; }

  // The body for the handler, by the channel's read deadline (see
  // Request::ReadBody).
  boost::asio::awaitable<Result<std::string>> ReadBody(std::int64_t limit) override;
  // Reads and drops what the handler left unread of a small body. False when
  // the connection cannot serve a further request: the body is too large to
  // drain, failed, or waits for a 100 Continue it will not get.
  boost::asio::awaitable<bool> Drain();

 private:
  // none: the request has no body; read: ReadBody returned it
  enum class BodyState { none, unread, read, failed };
  using Parser = boost::beast::http::request_parser<BodySink, FieldAllocator<char>>;

  // Reads and parses until the parser has the header (or the whole
  // message): no error, or the first read or parse error. A header that
  // the header budget cannot take fails with BudgetSpent().
  boost::asio::awaitable<boost::system::error_code> Parse(bool whole);
  // The rest of the message, by `deadline`, past which the read fails with
  // beast::error::timeout. The socket stays open for the reply, where the
  // stream's own expiry would close it.
  boost::asio::awaitable<boost::system::error_code> ParseBody(Clock::time_point deadline);
  // AwaitRequest with the buffer kept (a coroutine of its own, so that an
  // idle connection's frame holds none of it): nothing when Shrink ended it.
  boost::asio::awaitable<std::optional<bool>> AwaitWithKeptBuffer(std::chrono::steady_clock::time_point now);
  // The kept buffer's wait has lasted: end it, to wait again with a small one.
  void Shrink() override;
  // One put of the buffered bytes into the parser, what it throws made an error.
  std::size_t Put(bool whole, boost::system::error_code& ec) noexcept;
  // The header's buffer and parsed lines, charged to the header budget.
  bool ChargeHeader();
  std::string_view BufferText() const {
    const auto b = buffer_.cdata();
    return {static_cast<const char*>(b.data()), b.size()};
  }

  Channel<Stream>& channel_;
  ConnectionBase& owner_;
  boost::beast::flat_buffer buffer_;
  FieldArena fields_;               // the parser's header fields
  std::unique_ptr<Parser> parser_;  // only while a request is in
  ChunkSizeCheck chunkCheck_;       // the parser holds a reference
  MemoryBudget::Lease headerLease_, bodyLease_;
  std::uint64_t bodyWait_ = 0;  // which ParseBody the channel's timer is for; odd while one waits
  const std::uint32_t headerLimit_;
  std::uint32_t headerLines_ = 0;  // line ends of the header being read
  BodyState body_ = BodyState::none;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  bool bodyTimedOut_ = false;
  const std::atomic<bool>* const draining_;  // null: the buffer is not kept
  IdleBuffers* const idle_;                  // the loop's, with draining_
  bool shrinking_ = false;                   // Shrink cancelled the wait
};

// Compiled once, in request_reader.cpp.
extern template class RequestReader<boost::beast::tcp_stream>;
extern template class RequestReader<boost::asio::ssl::stream<boost::beast::tcp_stream>>;

}  // namespace apigw::http::detail
