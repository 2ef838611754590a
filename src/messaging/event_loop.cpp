#include "messaging/event_loop.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace apigw::messaging {
namespace {

namespace asio = boost::asio;

// Reads in one go before the loop turns to other work: a reply of several
// megabytes must not keep the requests of other connections waiting.
constexpr int kReadsPerTurn = 16;

// The after-read hooks by connection. Set once per connection, so the
// loop looks the table up only when it changed.
using Hook = std::shared_ptr<const std::function<void()>>;
std::mutex hooksMu;
std::unordered_map<natsConnection*, Hook> hooks;
std::atomic<unsigned> hooksVersion{0};

// One per connection, from its first attach to its detach. The library calls
// from any thread (the connect, its reconnect thread, a publisher holding the
// connection's lock): each call hands its change to the loop, and only the
// loop touches the descriptor. A call made on the loop's own thread takes
// effect at once (the library may change its mind within one read), so it
// can overtake one posted earlier from another thread: each call is numbered
// in the library's order (it calls under its lock), and an interest older
// than the one in force is dropped. A write interest lost to such a race
// would leave the library's buffer unsent for good. The descriptor watched
// is a duplicate of the library's socket, so the library may close its own
// at any moment without the loop ever acting on a number that now names
// another file.
class Attachment : public std::enable_shared_from_this<Attachment> {
 public:
  Attachment(asio::io_context& io, natsConnection* nc) : io_(io), nc_(nc) {}

  void Attach(natsSock fd) {
    const int own = ::dup(fd);
    const std::uint64_t seq = ++calls_;
    Run([this, own, seq] {
      // The write interest outlives the socket: the library may have asked
      // for it for what it buffered while reconnecting.
      const bool reading = reading_, writing = writing_;
      Forget();
      reading_ = reading;
      writing_ = writing;
      if (own < 0) return;  // nothing to watch: the library's ping notices the dead connection
      sd_ = std::make_unique<asio::posix::stream_descriptor>(io_, own);
      ++generation_;
      // The library expects reading to start with the attach.
      if (seq > readSeq_) {
        readSeq_ = seq;
        reading_ = true;
      }
      if (reading_) ArmRead();
      if (writing_) ArmWrite();
    });
  }
  void Read(bool add) {
    const std::uint64_t seq = ++calls_;
    Run([this, add, seq] {
      if (seq < readSeq_) return;
      readSeq_ = seq;
      reading_ = add;
      if (add) ArmRead();
    });
  }
  void Write(bool add) {
    const std::uint64_t seq = ++calls_;
    Run([this, add, seq] {
      if (seq < writeSeq_) return;
      writeSeq_ = seq;
      writing_ = add;
      if (add) ArmWrite();
    });
  }
  // From here on the connection may be freed at any moment: nothing calls into it.
  void Detach() {
    detached_ = true;
    Run([this] { Forget(); });
  }

 private:
  // Waits and posts hold a reference: their handlers may run after the detach.
  template <class F>
  void Run(F f) {
    if (io_.get_executor().running_in_this_thread()) f();
    else asio::post(io_, [self = shared_from_this(), f = std::move(f)] { f(); });
  }

  void Forget() {
    ++generation_;
    reading_ = writing_ = false;
    readArmed_ = writeArmed_ = false;
    if (!sd_) return;
    boost::system::error_code ignored;
    sd_->close(ignored);
    sd_.reset();
  }

  // What a read would find. A wait can end with nothing to read (bytes that
  // came during the previous batch were read by it), and over TLS the
  // library does not return on an empty socket: it polls it until bytes
  // come, holding up the loop, which may be the very thread that has to send
  // what would make them come.
  enum class Pending { nothing, bytes, end };  // end: the end of the stream or an error
  Pending Peek() const {
    if (!sd_) return Pending::nothing;
    char b = 0;
    const ssize_t n = ::recv(sd_->native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Pending::bytes;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Pending::nothing;
    return Pending::end;
  }

  void ArmRead() {
    if (readArmed_ || !sd_) return;
    readArmed_ = true;
    sd_->async_wait(asio::posix::descriptor_base::wait_read,
                    [this, self = shared_from_this(), g = generation_](boost::system::error_code ec) {
                      if (g != generation_) return;
                      readArmed_ = false;
                      if (ec || !reading_ || detached_) return;
                      ReadSome(g);
                    });
  }

  // The loop's wait is edge-triggered: bytes left in the socket after a read
  // would raise no new event, so it reads until the socket is empty, in
  // turns of kReadsPerTurn. The end of the stream is read once: the library
  // then closes or reconnects, and the socket would stay "readable".
  void ReadSome(unsigned g) {
    int reads = 0;
    for (Pending p; g == generation_ && reading_ && !detached_ && (p = Peek()) != Pending::nothing;) {
      if (reads == kReadsPerTurn) {
        AfterRead();
        readArmed_ = true;  // no wait while the next turn is pending
        asio::post(io_, [this, self = shared_from_this(), g] {
          if (g != generation_) return;
          readArmed_ = false;
          ReadSome(g);
        });
        return;
      }
      natsConnection_ProcessReadEvent(nc_);
      ++reads;
      if (p == Pending::end) break;
    }
    if (reads > 0) AfterRead();
    if (g == generation_ && reading_ && !detached_) ArmRead();
  }

  void AfterRead() {
    if (detached_) return;
    if (const unsigned v = hooksVersion.load(std::memory_order_acquire); v != hookVersion_) {
      std::lock_guard lock(hooksMu);
      auto it = hooks.find(nc_);
      hook_ = it == hooks.end() ? nullptr : it->second;
      hookVersion_ = v;
    }
    if (hook_) (*hook_)();
  }

  void ArmWrite() {
    if (writeArmed_ || !sd_) return;
    writeArmed_ = true;
    sd_->async_wait(asio::posix::descriptor_base::wait_write,
                    [this, self = shared_from_this(), g = generation_](boost::system::error_code ec) {
                      if (g != generation_) return;
                      writeArmed_ = false;
                      if (ec || !writing_ || detached_) return;
                      natsConnection_ProcessWriteEvent(nc_);
                      if (g == generation_ && writing_) ArmWrite();
                    });
  }

  asio::io_context& io_;
  natsConnection* const nc_;
  std::unique_ptr<asio::posix::stream_descriptor> sd_;
  unsigned generation_ = 0;
  bool reading_ = false, writing_ = false;
  bool readArmed_ = false, writeArmed_ = false;
  std::atomic<bool> detached_{false};
  std::atomic<std::uint64_t> calls_{0};       // the library's calls, numbered in its order
  std::uint64_t readSeq_ = 0, writeSeq_ = 0;  // of the interests in force
  Hook hook_;
  unsigned hookVersion_ = 0;
};

// The library's user data: a reference it holds from the first attach to the detach.
using AttachmentRef = std::shared_ptr<Attachment>;

Attachment& Of(void* userData) { return **static_cast<AttachmentRef*>(userData); }

natsStatus OnAttach(void** userData, void* loop, natsConnection* nc, natsSock socket) {
  if (*userData == nullptr) {
    *userData = new AttachmentRef(std::make_shared<Attachment>(*static_cast<asio::io_context*>(loop), nc));
  }
  Of(*userData).Attach(socket);
  return NATS_OK;
}

natsStatus OnRead(void* userData, bool add) {
  Of(userData).Read(add);
  return NATS_OK;
}

natsStatus OnWrite(void* userData, bool add) {
  Of(userData).Write(add);
  return NATS_OK;
}

natsStatus OnDetach(void* userData) {
  auto* ref = static_cast<AttachmentRef*>(userData);
  (*ref)->Detach();
  delete ref;
  return NATS_OK;
}

}  // namespace

void SetAfterRead(natsConnection* nc, std::function<void()> f) {
  std::lock_guard lock(hooksMu);
  if (f) hooks[nc] = std::make_shared<const std::function<void()>>(std::move(f));
  else hooks.erase(nc);
  hooksVersion.fetch_add(1, std::memory_order_release);
}

natsStatus UseAsioEventLoop(natsOptions* opts, asio::io_context& loop) {
  return natsOptions_SetEventLoop(opts, &loop, OnAttach, OnRead, OnWrite, OnDetach);
}

}  // namespace apigw::messaging
