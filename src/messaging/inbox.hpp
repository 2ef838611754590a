// A reply inbox: a subscription on "<InboxAddr>.*" that any number of
// requests can use one after another, each with a reply subject of its own
// (ReplyTo). Replies wait in a one-message buffer; a coroutine awaits the next
// one without holding a thread, and hears at once when the connection goes
// down.
//
//   inbox.subScribeHelper->Expect(reply);   // before publishing the request
//   nc.PublishBytes(subject, reply, data);
//   auto msg = co_await inbox.subScribeHelper->NextMsg(timeLeft);
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "messaging/msg.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::messaging {

namespace detail {
class Mailbox;
}

// The subscription of one inbox.
class InboxSubscription {
 public:
  // Subscribes on inboxAddr followed by ".*". Errors are the client's. nc
  // must outlive the subscription.
  static Result<std::unique_ptr<InboxSubscription>> Subscribe(NatsHelper& nc, std::string_view inboxAddr);

  InboxSubscription(NatsHelper& nc, SubscriptionPtr sub, std::shared_ptr<detail::Mailbox> box, WatchPtr watch);
  ~InboxSubscription();
  InboxSubscription(const InboxSubscription&) = delete;
  InboxSubscription& operator=(const InboxSubscription&) = delete;

  // From now on only a message on exactly `reply` is kept; one held for any
  // other subject is dropped. So a late answer to an earlier request can
  // never take the buffer's one place from the answer now awaited. An empty
  // `reply` keeps nothing (an inbox lying idle in its pool).
  void Expect(std::string_view reply);

  // The next kept message, waiting at most `timeout`; "nats: timeout"
  // (ErrorKind::timeout) when none came. One waiter at a time. A message
  // already kept comes first; otherwise the wait ends with the client's
  // error when the connection goes down after Expect, and fails at once
  // while it is down.
  boost::asio::awaitable<Result<Msg>> NextMsg(Duration timeout);

  Result<> Unsubscribe();

  // Messages dropped because the buffer was full or they were not expected.
  std::uint64_t Dropped() const;

 private:
  NatsHelper& nc_;
  SubscriptionPtr sub_;
  std::shared_ptr<detail::Mailbox> box_;
  WatchPtr watch_;  // after box_: it is ended before the mailbox goes
};

struct Inbox {
  std::string inboxAddr;  // "_INBOX." and a NUID; empty for the empty inbox
  // None for an inbox that could not be subscribed.
  std::unique_ptr<InboxSubscription> subScribeHelper;

  // InboxAddr, a dot and a new NUID: a fresh reply subject under the inbox.
  std::string ReplyTo() const;
};

// "nats: timeout", the client's text for a wait that ran out.
Error NatsTimeout();
// "nats: connection disconnected", the client's text for a connection that
// is down while the client tries to reconnect.
Error NatsDisconnected();
// "nats: maximum payload exceeded", the client's text for a message larger
// than the server takes.
Error NatsMaxPayload();

}  // namespace apigw::messaging
