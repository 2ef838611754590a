// Subscriptions made through NatsWrapper, all on the main connection: callback
// and polled ones, and the registry of their subjects that the asynchronous
// error handler reads. A request's reply subject is ReplyInboxes' instead.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "log/log.hpp"
#include "messaging/nats_conn.hpp"
#include "messaging/nats_wrapper.hpp"

namespace apigw::messaging {
namespace detail {

namespace {

// In parts by the subscription's address: every forwarded request registers
// its reply subject and unregisters it, and the request loops should not
// share one lock for it.
struct SubjectRegistry {
  static constexpr std::size_t kParts = 16;
  struct Part {
    std::mutex mu;
    std::unordered_map<const natsSubscription*, std::string> subjects;
  };
  std::array<Part, kParts> parts;

  Part& Of(const natsSubscription* sub) {
    // The low bits of an allocation's address are its alignment.
    return parts[(reinterpret_cast<std::uintptr_t>(sub) >> 6) % kParts];
  }
};

SubjectRegistry& Registry() {
  static SubjectRegistry* r = new SubjectRegistry;  // outlives the library's threads
  return *r;
}

}  // namespace

void RegisterSubject(const natsSubscription* sub, std::string subject) {
  SubjectRegistry::Part& p = Registry().Of(sub);
  std::lock_guard lock(p.mu);
  p.subjects.insert_or_assign(sub, std::move(subject));
}

void UnregisterSubject(const natsSubscription* sub) {
  SubjectRegistry::Part& p = Registry().Of(sub);
  std::lock_guard lock(p.mu);
  p.subjects.erase(sub);
}

std::string RegisteredSubject(const natsSubscription* sub) {
  SubjectRegistry::Part& p = Registry().Of(sub);
  std::lock_guard lock(p.mu);
  auto it = p.subjects.find(sub);
  return it != p.subjects.end() ? it->second : std::string();
}

natsStatus NextMsgWithin(natsSubscription* sub, natsMsg** m, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = deadline - std::chrono::steady_clock::now();
    const natsStatus s = natsSubscription_NextMsg(m, sub, Millis(left));
    if (s == NATS_SLOW_CONSUMER) continue;
    if (s == NATS_TIMEOUT && std::chrono::steady_clock::now() < deadline) continue;
    return s;
  }
}

NatsSubscription::NatsSubscription(std::shared_ptr<Conn> conn, natsSubscription* sub, bool registered)
    : conn_(std::move(conn)), sub_(sub), registered_(registered) {
  conn_->subscriptions.fetch_add(1, std::memory_order_relaxed);
  if (registered_) RegisterSubject(sub_, Subject());
}

NatsSubscription::~NatsSubscription() {
  // A reply subscription has usually ended itself after its one message; a
  // second unsubscribe would only make the library record an error text.
  if (natsSubscription_IsValid(sub_)) natsSubscription_Unsubscribe(sub_);
  if (registered_) UnregisterSubject(sub_);
  natsSubscription_Destroy(sub_);
  Uncount();
}

void NatsSubscription::Uncount() noexcept {
  if (counted_.exchange(false)) conn_->subscriptions.fetch_sub(1, std::memory_order_relaxed);
}

std::string NatsSubscription::Subject() const {
  const char* s = natsSubscription_GetSubject(sub_);
  return s != nullptr ? s : "";
}

Result<> NatsSubscription::Unsubscribe() {
  if (natsStatus s = natsSubscription_Unsubscribe(sub_); s != NATS_OK) return Fail(NatsStatusError(s));
  Uncount();
  return {};
}

Result<Msg> NatsSubscription::NextMsg(Duration timeout) {
  natsMsg* m = nullptr;
  if (natsStatus s = NextMsgWithin(sub_, &m, timeout); s != NATS_OK) {
    return Fail(NatsStatusError(s));
  }
  return TakeMsg(m);
}

}  // namespace detail

namespace {

using detail::CStr;
using detail::NatsSubscription;

// The handler of a callback subscription. The library owns it once the
// subscription exists and frees it after the last callback has returned.
struct HandlerBox {
  MsgHandler fn;
};

void OnMsg(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  Msg msg = detail::TakeMsg(m);
  try {
    static_cast<HandlerBox*>(closure)->fn(msg);
  } catch (const std::exception& e) {
    // A C library sits below us: nothing may unwind into it.
    log::Error("message handler for subject %s failed: %s", msg.subject, e.what());
  } catch (...) {
    log::Error("message handler for subject %s failed", msg.subject);
  }
}

void OnComplete(void* closure) { delete static_cast<HandlerBox*>(closure); }

Result<SubscriptionPtr> SubscribeWith(const std::shared_ptr<detail::Conn>& conn, std::string_view subject,
                                      const char* queue, MsgHandler handler) {
  auto box = std::make_unique<HandlerBox>(HandlerBox{std::move(handler)});
  const CStr subj(subject);
  natsSubscription* sub = nullptr;
  const natsStatus s = queue != nullptr
                           ? natsConnection_QueueSubscribe(&sub, conn->nc, subj.c_str(), queue, OnMsg, box.get())
                           : natsConnection_Subscribe(&sub, conn->nc, subj.c_str(), OnMsg, box.get());
  if (s != NATS_OK) return Fail(NatsStatusError(s));
  if (natsStatus c = natsSubscription_SetOnCompleteCB(sub, OnComplete, box.get()); c != NATS_OK) {
    // Closed under our feet; a delivery may still hold the box, so it is
    // left to leak rather than freed too early.
    natsSubscription_Destroy(sub);
    static_cast<void>(box.release());
    return Fail(NatsStatusError(c));
  }
  static_cast<void>(box.release());
  return std::make_unique<NatsSubscription>(conn, sub);
}

Result<NatsSubHelperPtr> SubscribeSyncWith(const std::shared_ptr<detail::Conn>& conn, std::string_view subject) {
  const CStr subj(subject);
  natsSubscription* sub = nullptr;
  if (natsStatus s = natsConnection_SubscribeSync(&sub, conn->nc, subj.c_str()); s != NATS_OK) {
    return Fail(NatsStatusError(s));
  }
  return std::make_unique<NatsSubscription>(conn, sub);
}

}  // namespace

Result<SubscriptionPtr> NatsWrapper::Subscribe(std::string_view subject, MsgHandler handler) {
  return SubscribeWith(Main(), subject, nullptr, std::move(handler));
}

Result<SubscriptionPtr> NatsWrapper::QueueSubscribe(std::string_view subject, std::string_view queue,
                                                    MsgHandler handler) {
  const CStr q(queue);
  return SubscribeWith(Main(), subject, q.c_str(), std::move(handler));
}

Result<NatsSubHelperPtr> NatsWrapper::SubSync(std::string_view subject) { return SubscribeSyncWith(Main(), subject); }

Result<NatsSubHelperPtr> NatsWrapper::SubSyncWithBuffer(std::string_view subject, int n) {
  auto sub = SubscribeSyncWith(Main(), subject);
  if (!sub) return sub;
  auto* native = static_cast<NatsSubscription*>(sub->get())->Native();
  // The byte limit stays open: only the count bounds the queue.
  if (natsStatus s = natsSubscription_SetPendingLimits(native, n, -1); s != NATS_OK) {
    return Fail(NatsStatusError(s));
  }
  return sub;
}

// Every connection's, the reply subjects included.
int NatsWrapper::NumSubscriptions() const {
  int n = 0;
  for (const Lane& l : lanes_) n += l.conn->subscriptions.load(std::memory_order_relaxed);
  return n;
}

}  // namespace apigw::messaging
