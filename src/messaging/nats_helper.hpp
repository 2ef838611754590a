// NatsHelper: the one interface through which gateway code uses the NATS
// connection. The virtual core works on bytes; the typed operations on top
// run values through the payload codec. Request/reply comes in two forms: a
// blocking one, and an awaitable one for coroutines that holds no thread while
// the reply is outstanding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "helpers/format.hpp"
#include "messaging/msg.hpp"
#include "messaging/payload.hpp"
#include "messaging/reply_inbox_stats.hpp"
#include "messaging/subject.hpp"

namespace apigw::messaging {

// A live subscription; destroying it unsubscribes. A callback subscription's
// handler may still be running on a delivery thread while the destructor
// returns, so it must not capture anything that dies with the subscription.
class Subscription {
 public:
  virtual ~Subscription() = default;
  virtual std::string Subject() const = 0;
  // Errors are the client's ("nats: invalid subscription" when already gone).
  virtual Result<> Unsubscribe() = 0;
};
using SubscriptionPtr = std::unique_ptr<Subscription>;

// A subscription polled for its messages.
class NatsSubHelper : public Subscription {
 public:
  // The oldest pending message, waiting at most `timeout`; "nats: timeout"
  // (ErrorKind::timeout) when none came.
  virtual Result<Msg> NextMsg(Duration timeout) = 0;
};
using NatsSubHelperPtr = std::unique_ptr<NatsSubHelper>;

// A registration with the connection that ends when it is destroyed.
class Watch {
 public:
  virtual ~Watch() = default;
};
using WatchPtr = std::unique_ptr<Watch>;

class NatsHelper {
 public:
  virtual ~NatsHelper() = default;

  // Closes the connection and waits, at most 5 seconds, until the client
  // library has made its last call of the connection's handlers, so that
  // what they use (the logger, the password mask) may be torn down after
  // it. Called from a library callback it waits out the bound.
  virtual void Close() = 0;
  // Waits for the server's acknowledgement, at most 10 seconds.
  virtual Result<> Flush() = 0;
  virtual bool IsConnected() const = 0;
  virtual std::int64_t MaxPayload() const = 0;
  // "_INBOX." and a fresh NUID.
  virtual std::string NewRespInbox() const = 0;
  virtual int NumSubscriptions() const = 0;
  virtual std::vector<std::string> Servers() const = 0;
  virtual ConnStats Stats() const = 0;

  // Publishes data as it is; reply may be empty.
  virtual Result<> PublishBytes(std::string_view subject, std::string_view reply, std::string_view data) = 0;
  virtual Result<SubscriptionPtr> Subscribe(std::string_view subject, MsgHandler handler) = 0;
  virtual Result<SubscriptionPtr> QueueSubscribe(std::string_view subject, std::string_view queue,
                                                 MsgHandler handler) = 0;
  virtual Result<NatsSubHelperPtr> SubSync(std::string_view subject) = 0;
  // Holds at most n pending messages; the client drops further ones and
  // reports them to the asynchronous error handler as a slow consumer.
  virtual Result<NatsSubHelperPtr> SubSyncWithBuffer(std::string_view subject, int n) = 0;

  // Calls `lost` on a library thread each time the connection goes down,
  // with the client's error ("nats: connection disconnected" while it tries
  // to reconnect, "nats: connection closed"), for as long as the watch lives;
  // once the watch is destroyed `lost` is neither running nor called again.
  // `lost` must return quickly and must not make or end watches.
  virtual WatchPtr WatchConnectionLoss(std::function<void(const Error&)> lost) = 0;
  // Calls `back` on a library thread each time the connection is up again
  // after a loss (not at the first connect), for as long as the watch lives,
  // under the same terms. Messages published to it meanwhile are lost: this
  // is when to fetch again what pushes would have brought.
  virtual WatchPtr WatchReconnect(std::function<void()> back) = 0;

  // Request/reply over a private reply subscription that lives exactly as
  // long as the call: the raw reply, or "timeout waiting for reply on subject
  // %s" (the reply subject, ErrorKind::timeout).
  virtual Result<Msg> RequestMsg(std::string_view subject, std::string_view data, std::string_view reply,
                                 Duration timeout) = 0;
  // The same on the calling coroutine's executor, holding no thread while it
  // waits. A reply that arrives after the timeout is dropped. The operation
  // does not react to cancellation; its timeout bounds it. When the
  // connection goes down before the reply is in, the wait ends at once with
  // the client's error, and while it is down nothing is sent: a request
  // already out may have reached its responder, so it is never sent again,
  // and a reply that comes after the reconnect finds nobody.
  virtual boost::asio::awaitable<Result<Msg>> RequestMsgOnReplyAsync(std::string subject, std::string data,
                                                                     std::string reply, Duration timeout) = 0;
  // The same on a fresh reply subject ("_INBOX.controller." and a NUID) from
  // the connection's own reply inboxes (NatsWrapper: ReplyInboxes, which
  // count what reaches a subject after its request): the reply's Subject
  // names it, and so does the timeout error.
  virtual boost::asio::awaitable<Result<Msg>> RequestMsgOnReplyInboxAsync(std::string subject, std::string data,
                                                                          Duration timeout) {
    // The fallback for a connection without reply inboxes of its own (a
    // test's fake): a fresh subject made here, sent on as a given one.
    return RequestMsgOnFreshReplyAsync(std::move(subject), std::move(data), timeout);
  }
  // The figures of those subjects; zero where nothing counts them.
  virtual ReplyInboxStats ReplyStats() const { return {}; }

  // Typed operations.

  template <class T>
  Result<> Publish(std::string_view subject, const T& value) {
    auto data = encodePayload(value);
    if (!data) return Fail(std::move(data.error()));
    return PublishBytes(subject, {}, *data);
  }

  template <class T>
  Result<> PublishGzip(std::string_view subject, const T& value) {
    auto data = encodeGzipPayload(value);
    if (!data) return Fail(std::move(data.error()));
    return PublishBytes(subject, {}, *data);
  }

  template <class T>
  Result<> PublishRequest(std::string_view subject, std::string_view reply, const T& value) {
    auto data = encodePayload(value);
    if (!data) return Fail(std::move(data.error()));
    return PublishBytes(subject, reply, *data);
  }

  // Sends value and decodes the reply into target: a Msg target takes the
  // raw reply; an empty body leaves target untouched; a gzip body is
  // decompressed ("gzip decompress reply on subject %s: %w"); anything else
  // is decoded as JSON.
  template <class T, class Target>
  Result<> Request(std::string_view subject, const T& value, Target& target, std::string_view reply, Duration timeout) {
    auto data = encodePayload(value);
    if (!data) return Fail(std::move(data.error()));
    auto msg = RequestMsg(subject, *data, reply, timeout);
    if (!msg) return Fail(std::move(msg.error()));
    return DecodeReply(*msg, target, reply);
  }

  // The value is encoded before this returns, so it may be a temporary.
  template <class T, class Target>
  boost::asio::awaitable<Result<>> RequestOnReplyAsync(std::string subject, const T& value, Target& target,
                                                       std::string reply, Duration timeout) {
    return RequestDecodeOnReplyAsync(std::move(subject), encodePayload(value), target, std::move(reply), timeout);
  }

  // The same on a reply subject of the connection's choosing (see
  // RequestMsgOnReplyInboxAsync).
  template <class T, class Target>
  boost::asio::awaitable<Result<>> RequestOnReplyInboxAsync(std::string subject, const T& value, Target& target,
                                                            Duration timeout) {
    return RequestDecodeOnReplyInboxAsync(std::move(subject), encodePayload(value), target, timeout);
  }

  template <class Target>
  static Result<> DecodeReply(Msg& msg, Target& target, std::string_view reply) {
    if constexpr (std::is_same_v<Target, Msg>) {
      target = std::move(msg);
      return {};
    } else {
      if (msg.data.empty()) return {};
      std::string inflated;
      auto data = InflateReply(msg.data, reply, inflated);
      if (!data) return Fail(std::move(data.error()));
      return json::Unmarshal(*data, target);
    }
  }

 protected:
  // RequestMsgOnReplyAsync on a fresh reply subject ("_INBOX.controller." and
  // a NUID) made here; the reply's Subject names it.
  boost::asio::awaitable<Result<Msg>> RequestMsgOnFreshReplyAsync(std::string subject, std::string data,
                                                                  Duration timeout) {
    std::string reply = ReplyAddress{}.Generate("kernos", "");
    auto op = RequestMsgOnReplyAsync(std::move(subject), std::move(data), reply, timeout);
    Result<Msg> msg = co_await std::move(op);
    if (msg) msg->subject = std::move(reply);  // a reply's subject is the reply subject
    co_return msg;
  }

 private:
  template <class Target>
  boost::asio::awaitable<Result<>> RequestDecodeOnReplyAsync(std::string subject, Result<std::string> data,
                                                             Target& target, std::string reply, Duration timeout) {
    if (!data) co_return Fail(std::move(data.error()));
    // Built outside the co_await: g++ 12 mishandles temporaries with
    // destructors that live across a suspension.
    auto request = RequestMsgOnReplyAsync(std::move(subject), std::move(*data), reply, timeout);
    auto msg = co_await std::move(request);
    if (!msg) co_return Fail(std::move(msg.error()));
    co_return DecodeReply(*msg, target, reply);
  }

  template <class Target>
  boost::asio::awaitable<Result<>> RequestDecodeOnReplyInboxAsync(std::string subject, Result<std::string> data,
                                                                  Target& target, Duration timeout) {
    if (!data) co_return Fail(std::move(data.error()));
    auto request = RequestMsgOnReplyInboxAsync(std::move(subject), std::move(*data), timeout);
    auto msg = co_await std::move(request);
    if (!msg) co_return Fail(std::move(msg.error()));
    const std::string reply = msg->subject;
    co_return DecodeReply(*msg, target, reply);
  }
};

}  // namespace apigw::messaging
