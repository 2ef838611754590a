// One connection's stream and what its session loop (connection.cpp) and
// its request reader (request_reader.hpp) both use of it: the expiry on the
// stream, the current request's deadlines, the bytes not reported yet and
// the connection's one timer. Internal to the module.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/server.hpp"

namespace apigw::http::detail {

using Clock = std::chrono::steady_clock;
// How the channel's operations are awaited: as (error, result), never thrown.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// "127.0.0.1:8002", "[::1]:8002"; an IPv4-mapped address as IPv4.
std::string PeerText(const boost::asio::ip::tcp::endpoint& ep);

// Stream: boost::beast::tcp_stream, or an asio::ssl::stream over one.
template <class Stream>
struct Channel {
  static constexpr bool kTls = !std::is_same_v<Stream, boost::beast::tcp_stream>;

  template <class... A>
  Channel(ServerObserver* observer, std::string remote, A&&... stream_args)
      : stream(std::forward<A>(stream_args)...), remote(std::move(remote)), observer(observer) {}

  boost::beast::tcp_stream& Lowest() { return boost::beast::get_lowest_layer(stream); }
  // The stream's own expiry: an operation still pending then fails and the
  // socket closes. max: none.
  void ExpireAt(Clock::time_point t) {
    if (t == Clock::time_point::max()) Lowest().expires_never();
    else Lowest().expires_at(t);
  }
  boost::asio::steady_timer& Timer() {
    if (!timer) timer = std::make_unique<boost::asio::steady_timer>(stream.get_executor());
    return *timer;
  }
  void Refused(RefusalCause cause) {
    if (observer) observer->Refused(cause);
  }
  // "read tcp 127.0.0.1:8002->127.0.0.1:50312: i/o timeout", for reads and writes alike.
  std::string OpErrorText(std::string_view op, std::string_view why) {
    boost::system::error_code ignored;
    return std::string(op) + " tcp " + PeerText(Lowest().socket().local_endpoint(ignored)) + "->" + remote + ": " +
           std::string(why);
  }

  Stream stream;
  const std::string remote;        // PeerText of the client
  ServerObserver* const observer;  // may be null
  std::uint64_t in = 0, out = 0;   // bytes not reported yet
  // The request's: its header and body are in by read_deadline, its reply
  // (and a 100 Continue before the body) out by write_deadline.
  Clock::time_point readDeadline, writeDeadline;
  // A body read's deadline, or a drain's grace for an idle connection; made
  // when first needed: idle connections hold less.
  std::unique_ptr<boost::asio::steady_timer> timer;
};

}  // namespace apigw::http::detail
