/*
 * Passes finished log lines from many senders through a bounded ring to one writer thread. Push
 * adds at the tail and Run takes from the head, both under mu_, while the write itself happens
 * outside that lock. The condition variables signal room, work and an emptied queue.
 */
#include "log/line_queue.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace apigw::log::detail {

void WriteLine(int fd, std::string_view line) noexcept {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n >= 0) {
      line.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Waits without a time limit until the descriptor is ready, then tries the rest of the line
      // again.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return;
  }
}

LineQueue::LineQueue(std::size_t capacity, const std::atomic<int>& fd) : fd_(fd), ring_(capacity) {}

LineQueue::~LineQueue() { StopWriter(); }

// The caller holds mu_ and has made sure that count_ is above 0.
void LineQueue::PopLocked(std::string& into) {
  into = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
}

void LineQueue::Push(std::string line) {
  std::unique_lock lock(mu_);
  // mu_ stays held during these writes, so no other sender can slip a line in between.
  if (!running_ && count_ == ring_.size()) {
    std::string waiting;
    while (count_ > 0) {
      PopLocked(waiting);
      WriteLine(fd_.load(std::memory_order_relaxed), waiting);
    }
  }
  if (count_ == ring_.size()) {
    ++sendersWaiting_;
    notFull_.wait(lock, [&] { return count_ < ring_.size(); });
    --sendersWaiting_;
  }
  // With 8 slots, head_ 6 and count_ 3, the line goes to slot 9 % 8 = 1.
  ring_[(head_ + count_) % ring_.size()] = std::move(line);
  ++count_;
  const bool wake = writerWaiting_;
  lock.unlock();
  if (wake) notEmpty_.notify_one();
}

void LineQueue::StartWriter() {
  std::lock_guard lock(mu_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  writer_ = std::thread([this] { Run(); });
}

void LineQueue::StopWriter() {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    stopping_ = true;
  }
  notEmpty_.notify_all();
  // Joined without mu_, which Run needs in order to finish.
  writer_.join();
  std::lock_guard lock(mu_);
  running_ = false;
  stopping_ = false;
}

void LineQueue::Run() {
  std::string line;
  std::unique_lock lock(mu_);
  for (;;) {
    if (count_ == 0 && !stopping_) {
      writerWaiting_ = true;
      notEmpty_.wait(lock, [&] { return count_ > 0 || stopping_; });
      writerWaiting_ = false;
    }
    // Reached with an empty queue only when stopping, so lines still queued at a stop are written
    // first.
    if (count_ == 0) break;
    PopLocked(line);
    // Tells WaitWritten that the popped line is still on its way, although count_ may already be
    // 0.
    writing_ = true;
    const bool wake = sendersWaiting_ > 0;
    lock.unlock();
    if (wake) notFull_.notify_one();
    WriteLine(fd_.load(std::memory_order_relaxed), line);
    lock.lock();
    writing_ = false;
    if (count_ == 0) drained_.notify_all();
  }
  drained_.notify_all();
}

void LineQueue::WaitWritten() {
  std::unique_lock lock(mu_);
  drained_.wait(lock, [&] { return !running_ || (count_ == 0 && !writing_); });
}

void LineQueue::Clear() {
  std::lock_guard lock(mu_);
  std::string dropped;
  while (count_ > 0) PopLocked(dropped);
  notFull_.notify_all();
}

std::size_t LineQueue::Size() {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace apigw::log::detail
