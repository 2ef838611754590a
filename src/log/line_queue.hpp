// One level's queue of finished lines and the thread that writes them.
// Senders block while the queue is full; the writer hands every line to the
// output in one write, in queue order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace apigw::log::detail {

// Writes all of line to fd with one write(2) call where the output takes it
// whole; retries after signals and short writes, waits on a non-blocking fd.
// Lines that cannot be written (closed or bad fd) are dropped.
void WriteLine(int fd, std::string_view line) noexcept;

class LineQueue {
 public:
  // fd: where the writer (and, before it starts, an overflowing sender) writes.
  LineQueue(std::size_t capacity, const std::atomic<int>& fd);
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Blocks while the queue is full and a writer runs. Before the writer
  // starts nobody would ever make room, so a sender that finds the queue
  // full writes the waiting lines out itself, oldest first.
  void Push(std::string line);

  void StartWriter();  // no-op when it already runs
  void StopWriter();   // lets the writer finish the queue, then joins it
  void WaitWritten();  // returns when a running writer has nothing left
  void Clear();        // drops queued lines (tests only; no writer may run)
  std::size_t Size();

 private:
  void Run();
  void PopLocked(std::string& into);

  const std::atomic<int>& fd_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_, drained_;
  std::vector<std::string> ring_;
  std::size_t head_ = 0, count_ = 0;
  bool writing_ = false;  // the writer holds a line outside the queue
  // Who sleeps, so that nobody pays for a wake-up nobody waits for.
  bool writerWaiting_ = false;
  int sendersWaiting_ = 0;
  bool running_ = false, stopping_ = false;
  std::thread writer_;
};

}  // namespace apigw::log::detail
