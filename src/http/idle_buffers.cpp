/*
 * Keeps waiting connections in a list ordered by the start of their wait and uses one timer to
 * expire them. Add and Touch arm the timer; when it fires, Sweep shrinks the entries that are due,
 * runs the quiet hook if nothing is left waiting here and no wait is recent, and arms it again.
 * The hook and the last wait time are process-wide atomics, while the list belongs to one loop and
 * has no lock.
 */
#include "http/idle_buffers.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>

#include "http/run_loop.hpp"

namespace apigw::http::detail {

namespace asio = boost::asio;

asio::execution_context::id IdleBuffers::id;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<void (*)()> quiet_hook{nullptr};
// Written at most ten times a second, so that the loops share a line that
// is mostly read.
std::atomic<Clock::rep> last_wait{0};
constexpr Clock::duration kWaitGrain = std::chrono::milliseconds(100);

}  // namespace

void NoteRequestWait(Clock::time_point now) {
  const Clock::rep at = now.time_since_epoch().count();
  // Skipping stores inside the grain means LastRequestWait can lag the newest wait by nearly 100
  // ms.
  if (at - last_wait.load(std::memory_order_relaxed) >= kWaitGrain.count())
    last_wait.store(at, std::memory_order_relaxed);
}

IdleBuffers::Entry::~Entry() {
  // Remove clears owner_, also when called from Sweep or shutdown, so an entry already off the
  // list does not touch the service here.
  if (owner_ != nullptr) owner_->Remove(*this);
}

IdleBuffers& IdleBuffers::Of(const asio::any_io_executor& ex) {
  return asio::use_service<IdleBuffers>(asio::query(ex, asio::execution::context));
}

IdleBuffers::IdleBuffers(asio::execution_context& ctx) : service(ctx) {}

void IdleBuffers::Add(Entry& e, const asio::any_io_executor& ex, Clock::time_point now) {
  if (e.owner_ != nullptr) return;
  e.owner_ = this;
  e.since_ = now;
  e.prev_ = tail_;
  e.next_ = nullptr;
  if (tail_ != nullptr) tail_->next_ = &e;
  else head_ = &e;
  tail_ = &e;
  Touch(ex, now);
}

void IdleBuffers::Remove(Entry& e) {
  if (e.owner_ != this) return;
  if (e.prev_ != nullptr) e.prev_->next_ = e.next_;
  else head_ = e.next_;
  if (e.next_ != nullptr) e.next_->prev_ = e.prev_;
  else tail_ = e.prev_;
  e.owner_ = nullptr;
  e.prev_ = e.next_ = nullptr;
}

void IdleBuffers::Touch(const asio::any_io_executor& ex, Clock::time_point now) {
  lastWait_ = now;
  quiet_ = false;
  if (!timer_) timer_ = std::make_unique<asio::steady_timer>(ex);
  Arm();
}

void IdleBuffers::Arm() {
  // One wait is outstanding at a time, and removing the head does not cancel it. With waits begun
  // at 0 s and 0.4 s and the first removed, the timer still fires at 1 s, finds nothing due and is
  // set for 1.4 s.
  if (armed_ || !timer_) return;
  if (head_ != nullptr) timer_->expires_at(head_->since_ + kKeepFor);
  else if (!quiet_) timer_->expires_at(lastWait_ + kKeepFor);
  else return;
  armed_ = true;
  timer_->async_wait([this](boost::system::error_code ec) {
    armed_ = false;
    if (ec) return;  // cancelled: the context is shutting down
    Sweep();
  });
}

void IdleBuffers::Sweep() {
  const auto now = std::chrono::steady_clock::now();
  while (head_ != nullptr && now - head_->since_ >= kKeepFor) {
    Entry& e = *head_;
    // Unlinking first moves head_ on, so the loop advances whatever Shrink does.
    Remove(e);
    e.Shrink();
  }
  if (head_ == nullptr && !quiet_ && now - lastWait_ >= kKeepFor) {
    quiet_ = true;
    if (void (*hook)() = quiet_hook.load(std::memory_order_acquire)) hook();
  }
  Arm();
}

void IdleBuffers::shutdown() {
  // Connections may outlive the service while the context destroys what
  // it still holds: they must not reach back.
  while (head_ != nullptr) Remove(*head_);
  timer_.reset();
}

}  // namespace apigw::http::detail

namespace apigw::http {

void SetQuietHook(void (*hook)()) { detail::quiet_hook.store(hook, std::memory_order_release); }

std::chrono::steady_clock::time_point LastRequestWait() {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(detail::last_wait.load(std::memory_order_relaxed)));
}

}  // namespace apigw::http
