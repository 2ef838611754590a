// The state behind the free functions of log.hpp: level, timestamp flag,
// output, the four queues and the history.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>

#include "helpers/format.hpp"
#include "log/history.hpp"
#include "log/line_queue.hpp"
#include "log/log.hpp"
#include "log/testing.hpp"

namespace apigw::log::detail {

class Logger {
 public:
  explicit Logger(int fd);

  bool Enabled(int level) const noexcept {
    return level >= kError && level <= kDebug && level <= level_.load(std::memory_order_relaxed);
  }
  // Builds the line (stamp, message, location), records it in the history
  // and queues it, or writes it at once when sync.
  void Emit(int level, const std::source_location& where, std::string_view format,
            std::span<const format_detail::Arg> args, bool sync);

  void Init(int fd, int level);
  void SetLevel(int level) noexcept { level_.store(level, std::memory_order_relaxed); }
  int Level() const noexcept { return level_.load(std::memory_order_relaxed); }
  void SetTimestamp(bool on) noexcept { timestamp_.store(on, std::memory_order_relaxed); }
  bool Timestamp() const noexcept { return timestamp_.load(std::memory_order_relaxed); }
  History& Recent() noexcept { return history_; }

  void Reset(int fd);
  void Flush();
  std::size_t Queued(int level);
  void SetClock(testing::Clock clock) noexcept;

 private:
  LineQueue& QueueOf(int level) { return *queues_[static_cast<std::size_t>(level - kError)]; }

  std::atomic<int> level_{kInfo};
  std::atomic<bool> timestamp_{true};
  std::atomic<int> fd_;
  std::atomic<testing::Clock> clock_;
  std::array<std::unique_ptr<LineQueue>, 4> queues_;  // error, warning, info, debug
  History history_;
};

// The process-wide logger; never destroyed, so threads that log during exit
// find it intact.
Logger& Default();

}  // namespace apigw::log::detail
