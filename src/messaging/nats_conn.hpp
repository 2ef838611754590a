// Internal pieces shared by the NatsWrapper sources: the connection handle
// that subscriptions keep alive, what the connection's handlers share with
// it, the subscription object and small adapters between the client
// library's C types and ours.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/nats_helper.hpp"

namespace apigw::messaging::detail {

// Something waiting on the connection that gives up when the connection goes
// down. Listeners are linked into the connection's list, so registering one
// costs no allocation on the request path.
class LossListener {
 public:
  // Library thread, under the list's lock: must return quickly and must not
  // add or remove listeners.
  virtual void ConnectionLost(const Error& err) = 0;

 protected:
  ~LossListener() = default;

 private:
  friend class ConnEvents;
  LossListener* prev_ = nullptr;
  LossListener* next_ = nullptr;
};

// Something told each time the connection is up again after a loss.
class ReconnectListener {
 public:
  // Library thread, under the list's lock: must return quickly and must not
  // add or remove listeners.
  virtual void Reconnected() = 0;

 protected:
  ~ReconnectListener() = default;
};

// What the connection's disconnected, reconnected and closed handlers share
// with the wrapper. The library holds a reference from the connect until its
// closed handler, the last handler it calls for a connection.
class ConnEvents {
 public:
  // The handlers the option list asked for (they log); none when it did not.
  natsConnectionHandler onDisconnected = nullptr;
  natsConnectionHandler onReconnected = nullptr;
  natsConnectionHandler onClosed = nullptr;
  // Connections lost, a close by the program left out.
  std::atomic<std::uint64_t> disconnects{0};

  void Add(LossListener* l);
  // Once this returns, l is not being called and will not be.
  void Remove(LossListener* l);
  // Library thread: tells every listener.
  void Lost(const Error& err);
  // The same for reconnects; their listeners are few and long-lived.
  void AddReconnect(ReconnectListener* l) {
    std::lock_guard lock(reconnectMu_);
    reconnect_.push_back(l);
  }
  void RemoveReconnect(ReconnectListener* l) {
    std::lock_guard lock(reconnectMu_);
    std::erase(reconnect_, l);
  }
  void Reconnected() {
    std::lock_guard lock(reconnectMu_);
    for (ReconnectListener* l : reconnect_) l->Reconnected();
  }
  // Library thread, from the closed handler.
  void MarkClosed();
  // Whether the closed handler has run, waiting for it at most `limit`.
  bool WaitClosed(Duration limit);

 private:
  std::mutex mu_;  // the list, and every call of a listener
  LossListener* first_ = nullptr;
  std::mutex reconnectMu_;  // the list, and every call of a listener
  std::vector<ReconnectListener*> reconnect_;
  std::mutex closedMu_;
  std::condition_variable closedCv_;
  bool closed_ = false;
};

// A listener registered for as long as this lives.
class Listening {
 public:
  Listening(ConnEvents& events, LossListener* l) : events_(events), l_(l) { events_.Add(l_); }
  ~Listening() { events_.Remove(l_); }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

 private:
  ConnEvents& events_;
  LossListener* l_;
};

// The error of a connection that is not up: closed, or trying to reconnect.
Error ConnectionDown(natsConnection* nc);

// Owns the natsConnection; subscriptions hold a reference so that they can be
// destroyed after the wrapper without touching freed memory.
struct Conn {
  Conn(natsConnection* c, std::shared_ptr<ConnEvents> e) : nc(c), events(std::move(e)) {}
  ~Conn() { natsConnection_Destroy(nc); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  natsConnection* nc;
  const std::shared_ptr<ConnEvents> events;
  std::atomic<int> subscriptions{0};
};

// A NUL-terminated copy of a subject without a heap allocation for the
// usual short ones.
class CStr {
 public:
  explicit CStr(std::string_view s) {
    if (s.size() < sizeof small_) {
      std::memcpy(small_, s.data(), s.size());
      small_[s.size()] = '\0';
      p_ = small_;
    } else {
      big_.assign(s);
      p_ = big_.c_str();
    }
  }
  CStr(const CStr&) = delete;
  CStr& operator=(const CStr&) = delete;
  const char* c_str() const noexcept { return p_; }

 private:
  char small_[192];
  std::string big_;
  const char* p_;
};

#if APIGW_HAVE_NATS_MSG_FREE
// The library's own, exported but not declared.
extern "C" void natsMsg_free(void* msg);  // NOLINT(readability-identifier-naming)
#endif

// Frees a message the library handed over. natsMsg_Destroy passes it to the
// library's collector thread under a process-wide lock and wakes that thread
// when it sleeps: under load about one futex call and one thread switch per
// reply. Where the library exports its free, the message is freed here, as
// the collector would.
inline void FreeMsg(natsMsg* m) {
#if APIGW_HAVE_NATS_MSG_FREE
  natsMsg_free(m);
#else
  natsMsg_Destroy(m);
#endif
}

// Copies a library message into ours and frees it.
inline Msg TakeMsg(natsMsg* m) {
  Msg out;
  if (const char* s = natsMsg_GetSubject(m)) out.subject = s;
  if (const char* r = natsMsg_GetReply(m)) out.reply = r;
  if (const char* d = natsMsg_GetData(m)) out.data.assign(d, static_cast<std::size_t>(natsMsg_GetDataLength(m)));
  FreeMsg(m);
  return out;
}

std::int64_t Millis(Duration d);

// Waits for the next message of a synchronous subscription until timeout has
// passed on our clock. The library may wake a little early, and it reports a
// slow consumer once through NextMsg although the message is still queued:
// neither is what the caller waits for.
natsStatus NextMsgWithin(natsSubscription* sub, natsMsg** m, Duration timeout);

// Subjects of the live subscriptions, by their library object. The library
// may report an asynchronous error for a subscription that has been freed
// meanwhile, so the error handler looks its subject up here instead of
// asking the object.
void RegisterSubject(const natsSubscription* sub, std::string subject);
void UnregisterSubject(const natsSubscription* sub);
std::string RegisteredSubject(const natsSubscription* sub);

// Any subscription made through the wrapper. Destroying it unsubscribes and
// releases the library object.
class NatsSubscription final : public NatsSubHelper {
 public:
  // registered: whether asynchronous errors may name its subject.
  NatsSubscription(std::shared_ptr<Conn> conn, natsSubscription* sub, bool registered = true);
  ~NatsSubscription() override;
  NatsSubscription(const NatsSubscription&) = delete;
  NatsSubscription& operator=(const NatsSubscription&) = delete;

  std::string Subject() const override;
  Result<> Unsubscribe() override;
  Result<Msg> NextMsg(Duration timeout) override;

  natsSubscription* Native() const noexcept { return sub_; }

 private:
  void Uncount() noexcept;

  std::shared_ptr<Conn> conn_;
  natsSubscription* sub_;
  std::atomic<bool> counted_{true};
  bool registered_;
};

}  // namespace apigw::messaging::detail
