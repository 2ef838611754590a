// Publishing and requests, and the choice of the connection an awaitable
// request goes on: the lane of the loop it is made on while that lane is up,
// else the main connection (LaneHere). Everything else uses the main one.
//
// The blocking form subscribes to the reply subject, ends the subscription
// after one message, publishes and waits for the first of the reply and the
// timeout; the subscription goes when the call returns, so a late reply finds
// no subscriber. The awaitable forms take their reply subject from the chosen
// connection's ReplyInboxes (a subject used for this request only) and also
// end when the connection goes down: whether a request sent before reached its
// responder is unknown, and the reply may or may not come after the reconnect,
// so the caller hears at once instead of after its timeout.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>
#include <utility>

#include "helpers/format.hpp"
#include "helpers/nuid.hpp"
#include "log/log.hpp"
#include "messaging/nats_conn.hpp"
#include "messaging/nats_wrapper.hpp"
#include "messaging/reply_inboxes.hpp"
#include "messaging/subject.hpp"

namespace apigw::messaging {
namespace {

namespace asio = boost::asio;
using detail::CStr;
using detail::NatsSubscription;

Error ReplyTimeout(std::string_view reply) {
  return Error(Sprintf("timeout waiting for reply on subject %s", reply), ErrorKind::timeout);
}

Error SubscribeError(std::string_view reply, natsStatus s) {
  return Errorf("error subscribing to reply subject %s: %w", reply, NatsStatusError(s));
}

Error AutoUnsubscribeError(std::string_view reply, natsStatus s) {
  return Errorf("error setting auto-unsubscribe on reply subject %s: %w", reply, NatsStatusError(s));
}

}  // namespace

const NatsWrapper::Lane& NatsWrapper::LaneHere() const {
  for (std::size_t i = 1; i < lanes_.size(); ++i) {
    const Lane& l = lanes_[i];
    if (!l.loop->get_executor().running_in_this_thread()) continue;
    const bool up = natsConnection_Status(l.conn->nc) == NATS_CONN_STATUS_CONNECTED;
    if (up) {
      if (l.failedOver->exchange(false, std::memory_order_relaxed))
        log::Info("NATS: the connection for requests of loop %d is back; its requests use it again", i);
      return l;
    }
    // A lane that is down leaves its requests to the main connection.
    if (!l.failedOver->exchange(true, std::memory_order_relaxed))
      log::Warning("NATS: the connection for requests of loop %d is down; its requests use the main connection", i);
    break;
  }
  return lanes_.front();
}

Result<> NatsWrapper::PublishBytes(std::string_view subject, std::string_view reply, std::string_view data) {
  return PublishOn(Main()->nc, subject, reply, data);
}

Result<> NatsWrapper::PublishOn(natsConnection* nc, std::string_view subject, std::string_view reply,
                                std::string_view data) {
  const CStr subj(subject);
  natsStatus s;
  if (reply.empty()) {
    s = natsConnection_Publish(nc, subj.c_str(), data.data(), static_cast<int>(data.size()));
  } else {
    const CStr rep(reply);
    s = natsConnection_PublishRequest(nc, subj.c_str(), rep.c_str(), data.data(), static_cast<int>(data.size()));
  }
  if (s != NATS_OK) return Fail(NatsStatusError(s));
  return {};
}

std::string NatsWrapper::NewRespInbox() const {
  std::string out = "_INBOX.";
  const std::size_t at = out.size();
  out.resize(at + Nuid::kLength);
  NextNuid(out.data() + at);
  return out;
}

Result<Msg> NatsWrapper::RequestMsg(std::string_view subject, std::string_view data, std::string_view reply,
                                    Duration timeout) {
  const CStr rep(reply);
  natsSubscription* raw = nullptr;
  if (natsStatus s = natsConnection_SubscribeSync(&raw, Main()->nc, rep.c_str()); s != NATS_OK) {
    return Fail(SubscribeError(reply, s));
  }
  NatsSubscription sub(Main(), raw, /*registered=*/false);
  if (natsStatus s = natsSubscription_AutoUnsubscribe(raw, 1); s != NATS_OK) {
    return Fail(AutoUnsubscribeError(reply, s));
  }
  if (auto r = PublishBytes(subject, reply, data); !r) return Fail(std::move(r.error()));
  natsMsg* m = nullptr;
  if (natsStatus s = detail::NextMsgWithin(raw, &m, timeout); s != NATS_OK) {
    if (s == NATS_TIMEOUT) return Fail(ReplyTimeout(reply));
    return Fail(NatsStatusError(s));
  }
  return detail::TakeMsg(m);
}

namespace {

// The suspended coroutine's completion handler, whatever its type.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Resumes the coroutine with r on ex, never inline.
  virtual void Post(const asio::any_io_executor& ex, Result<Msg> r) = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
 public:
  explicit HandlerWaiter(Handler h) : h_(std::move(h)) {}
  void Post(const asio::any_io_executor& ex, Result<Msg> r) override {
    asio::post(ex, [h = std::move(h_), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
  }

 private:
  Handler h_;
};

// What the reply callback and the waiting coroutine share. The callback may
// fire on a library thread at any time, even after the coroutine has moved
// on, so the state is reference-counted and holds no I/O object: the timer
// lives in the coroutine frame and only the coroutine touches it. Whichever
// of reply, loss of the connection and timeout comes first completes the
// wait, exactly once; a reply already in beats a loss.
class AsyncReply final : public std::enable_shared_from_this<AsyncReply>,
                         public detail::LossListener,
                         public ReplySink {
 public:
  explicit AsyncReply(asio::any_io_executor ex) : ex_(std::move(ex)) {}

  // Library thread: the connection went down. Posts under the lock, as
  // Deliver does.
  void ConnectionLost(const Error& err) override {
    std::lock_guard lock(mu_);
    if (finished_ || mailbox_ || lost_) return;
    if (!waiter_) {
      lost_.emplace(err);
      return;
    }
    finished_ = true;
    std::exchange(waiter_, nullptr)->Post(ex_, Fail(err));
  }

  // Library thread: the one-slot mailbox keeps the first message only.
  // Posts under the lock: the timer's handler, finding the wait finished,
  // waits for the post instead of leaving the executor without work (and
  // its run() returning) while the wait's resumption is still to come.
  void Deliver(Msg&& m) override {
    std::lock_guard lock(mu_);
    if (finished_ || mailbox_) return;
    if (!waiter_) {
      mailbox_.emplace(std::move(m));
      return;
    }
    finished_ = true;
    std::exchange(waiter_, nullptr)->Post(ex_, std::move(m));
  }

  // Coroutine thread, inside the initiation. The timer is started first so
  // that nothing touches it once the coroutine may have been resumed.
  void Wait(std::unique_ptr<Waiter> w, asio::steady_timer& timer, std::string reply) {
    timer.async_wait([self = shared_from_this(), reply = std::move(reply)](boost::system::error_code ec) {
      if (!ec) self->Expire(reply);
    });
    std::unique_lock lock(mu_);
    if (mailbox_) {
      finished_ = true;
      Msg m = std::move(*mailbox_);
      lock.unlock();
      w->Post(ex_, std::move(m));
    } else if (lost_) {
      finished_ = true;
      Error err = std::move(*lost_);
      lock.unlock();
      w->Post(ex_, Fail(std::move(err)));
    } else if (expired_) {
      finished_ = true;
      lock.unlock();
      w->Post(ex_, Fail(ReplyTimeout(expiredReply_)));
    } else {
      waiter_ = std::move(w);
    }
  }

 private:
  void Expire(const std::string& reply) {
    std::unique_lock lock(mu_);
    if (finished_) return;
    if (!waiter_) {
      expired_ = true;
      expiredReply_ = reply;
      return;
    }
    std::unique_ptr<Waiter> w = std::move(waiter_);
    finished_ = true;
    lock.unlock();
    w->Post(ex_, Fail(ReplyTimeout(reply)));
  }

  const asio::any_io_executor ex_;  // the waiting coroutine's
  std::mutex mu_;
  std::optional<Msg> mailbox_;
  std::unique_ptr<Waiter> waiter_;
  std::optional<Error> lost_;
  bool finished_ = false;
  bool expired_ = false;
  std::string expiredReply_;
};

}  // namespace

asio::awaitable<Result<Msg>> NatsWrapper::RequestMsgOnReplyAsync(std::string subject, std::string data,
                                                                 std::string reply, Duration timeout) {
  return RequestOnLane(std::move(subject), std::move(data), std::move(reply), timeout);
}

asio::awaitable<Result<Msg>> NatsWrapper::RequestMsgOnReplyInboxAsync(std::string subject, std::string data,
                                                                      Duration timeout) {
  // No subject: the lane's ReplyInboxes makes a fresh one (ReplyInboxes::Open).
  return RequestOnLane(std::move(subject), std::move(data), {}, timeout);
}

// Both awaitable forms. The reply's way back to this coroutine, file by file:
//   event_loop.cpp     a loop-served connection: the loop reads the socket,
//                      then runs the connection's after-read hook;
//   request.cpp        CollectReplies (below), the hook MakeLane installs at
//                      connect time (nats_wrapper.cpp);
//   reply_inboxes.cpp  ReplyInboxes::Collect takes the message off the
//                      subject's subscription and hands it to its sink;
//                      without a loop the library's delivery thread calls
//                      OnReply there instead, to the same effect;
//   request.cpp        AsyncReply::Deliver (the sink) posts it to the
//                      coroutine's executor, and the wait below resumes;
//   reply_inboxes.cpp  ReplyLease::End: the subject lingers, counting what
//                      still comes as strays, then goes.
asio::awaitable<Result<Msg>> NatsWrapper::RequestOnLane(std::string subject, std::string data, std::string reply,
                                                        Duration timeout) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<AsyncReply>(ex);
  const Lane& lane = LaneHere();
  // Listening before looking at the state: a loss after the look still ends
  // the wait. While the connection is down the library would keep the
  // request for after the reconnect; it is not sent at all.
  detail::Listening listening(*lane.conn->events, state.get());
  if (natsConnection_Status(lane.conn->nc) != NATS_CONN_STATUS_CONNECTED) {
    co_return Fail(detail::ConnectionDown(lane.conn->nc));
  }
  auto opened = lane.replies->Open(state, std::move(reply));
  if (!opened) co_return Fail(std::move(opened.error()));
  ReplyLease lease = std::move(*opened);
  if (auto r = PublishOn(lane.conn->nc, subject, lease.Subject(), data); !r) {
    lease.End(EndCause::publish);
    co_return Fail(std::move(r.error()));
  }

  asio::steady_timer timer(ex, timeout);
  auto wait = asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<Msg>)>(
      [&](auto handler) {
        state->Wait(std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler)), timer, lease.Subject());
      },
      asio::use_awaitable);
  Result<Msg> result = co_await std::move(wait);
  timer.cancel();
  lease.End(result                                  ? EndCause::answered
            : result.error().Is(ErrorKind::timeout) ? EndCause::timeout
                                                    : EndCause::disconnect);
  co_return result;
}

// A loop-served lane's after-read hook: see RequestOnLane.
void NatsWrapper::CollectReplies(const std::weak_ptr<ReplyInboxes>& replies) {
  if (auto r = replies.lock()) r->Collect();
}

}  // namespace apigw::messaging
