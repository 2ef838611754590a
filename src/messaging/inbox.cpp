#include "messaging/inbox.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "helpers/nuid.hpp"
#include "messaging/subject.hpp"

namespace apigw::messaging {

namespace asio = boost::asio;

Error NatsTimeout() { return Error("nats: timeout", ErrorKind::timeout); }

Error NatsDisconnected() { return Error("nats: connection disconnected"); }
Error NatsMaxPayload() { return Error("nats: maximum payload exceeded"); }

namespace detail {

// What the library's threads and the waiting coroutine share. A delivery or
// the loss of the connection may come at any time, also between two waits,
// so the state is reference-counted and holds no I/O object: the timer lives
// in the waiting coroutine's frame. Each wait has a number; a timer of an
// earlier wait that fires late finds a different number and does nothing.
class Mailbox {
 public:
  class Waiter {
   public:
    virtual ~Waiter() = default;
    virtual void Post(Result<Msg> r) = 0;  // resumes the waiter on its executor, never inline
  };

  void Deliver(Msg&& m) {
    std::unique_lock lock(mu_);
    if ((expected_ && m.subject != *expected_) || slot_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (!waiter_) {
      slot_.emplace(std::move(m));
      return;
    }
    // Under the lock, so that a timer firing meanwhile waits for the post
    // instead of leaving the executor without work before it.
    std::exchange(waiter_, nullptr)->Post(std::move(m));
  }

  void Expect(std::string_view reply) {
    std::lock_guard lock(mu_);
    expected_.emplace(reply);
    lost_.reset();
    if (slot_ && slot_->subject != reply) {
      slot_.reset();
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Library thread: the connection went down. A wait in progress ends; a
  // request sent since Expect that is not waited for yet finds the error
  // when it is. An idle inbox keeps nothing.
  void Lost(const Error& err) {
    std::unique_lock lock(mu_);
    if (!waiter_) {
      if (expected_ && !expected_->empty()) lost_.emplace(err);
      return;
    }
    std::exchange(waiter_, nullptr)->Post(Fail(err));  // under the lock, as in Deliver
  }

  // Coroutine thread, inside the initiation: nothing of the coroutine's
  // frame may be touched once the waiter is stored, so the timer is started
  // first. `down`: the connection is not up now.
  void Wait(std::unique_ptr<Waiter> w, asio::steady_timer& timer, const std::shared_ptr<Mailbox>& self,
            std::optional<Error> down) {
    std::uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = ++wait_;
    }
    timer.async_wait([self, id](boost::system::error_code ec) {
      if (!ec) self->Expire(id);
    });
    std::unique_lock lock(mu_);
    if (slot_) {
      Msg m = std::move(*slot_);
      slot_.reset();
      lock.unlock();
      w->Post(std::move(m));
      return;
    }
    if (lost_ || down) {
      Error err = lost_ ? std::move(*lost_) : std::move(*down);
      lost_.reset();
      lock.unlock();
      w->Post(Fail(std::move(err)));
      return;
    }
    if (expired_ == id) {
      lock.unlock();
      w->Post(Fail(NatsTimeout()));
      return;
    }
    waiter_ = std::move(w);
  }

  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void Expire(std::uint64_t id) {
    std::unique_lock lock(mu_);
    if (id != wait_) return;
    if (!waiter_) {
      expired_ = id;  // the waiter is not stored yet
      return;
    }
    std::unique_ptr<Waiter> w = std::move(waiter_);
    lock.unlock();
    w->Post(Fail(NatsTimeout()));
  }

  std::mutex mu_;
  std::optional<std::string> expected_;  // none: every message is kept
  std::optional<Msg> slot_;
  std::optional<Error> lost_;  // the connection went down since Expect
  std::unique_ptr<Waiter> waiter_;
  std::uint64_t wait_ = 0;
  std::uint64_t expired_ = 0;
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace detail

namespace {

template <class Handler>
class HandlerWaiter final : public detail::Mailbox::Waiter {
 public:
  HandlerWaiter(Handler h, asio::any_io_executor ex) : h_(std::move(h)), ex_(std::move(ex)) {}
  void Post(Result<Msg> r) override {
    asio::post(ex_, [h = std::move(h_), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
  }

 private:
  Handler h_;
  asio::any_io_executor ex_;
};

}  // namespace

Result<std::unique_ptr<InboxSubscription>> InboxSubscription::Subscribe(NatsHelper& nc, std::string_view inboxAddr) {
  auto box = std::make_shared<detail::Mailbox>();
  std::string subject(inboxAddr);
  subject += ".*";
  // The handler holds the mailbox, not the subscription object: a delivery
  // may still run after the subscription has gone.
  auto sub = nc.Subscribe(subject, [box](Msg& m) { box->Deliver(std::move(m)); });
  if (!sub) return Fail(std::move(sub.error()));
  WatchPtr watch = nc.WatchConnectionLoss([box = box.get()](const Error& err) { box->Lost(err); });
  return std::make_unique<InboxSubscription>(nc, std::move(*sub), std::move(box), std::move(watch));
}

InboxSubscription::InboxSubscription(NatsHelper& nc, SubscriptionPtr sub, std::shared_ptr<detail::Mailbox> box,
                                     WatchPtr watch)
    : nc_(nc), sub_(std::move(sub)), box_(std::move(box)), watch_(std::move(watch)) {}

InboxSubscription::~InboxSubscription() = default;

void InboxSubscription::Expect(std::string_view reply) { box_->Expect(reply); }

asio::awaitable<Result<Msg>> InboxSubscription::NextMsg(Duration timeout) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, timeout);
  std::optional<Error> down;
  if (!nc_.IsConnected()) down.emplace(NatsDisconnected());
  auto wait = asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<Msg>)>(
      [&](auto handler) {
        box_->Wait(std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler), ex), timer, box_,
                   std::move(down));
      },
      asio::use_awaitable);
  Result<Msg> result = co_await std::move(wait);
  timer.cancel();
  co_return result;
}

Result<> InboxSubscription::Unsubscribe() { return sub_->Unsubscribe(); }

std::uint64_t InboxSubscription::Dropped() const { return box_->Dropped(); }

std::string Inbox::ReplyTo() const {
  std::string out;
  out.reserve(inboxAddr.size() + 1 + Nuid::kLength);
  out += inboxAddr;
  AppendReplyToken(out);
  return out;
}

}  // namespace apigw::messaging
