// Rings of the most recent messages per level, for the debug report.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace apigw::log::detail {

// One level's entries and the slot written next.
struct HistoryRing {
  std::vector<Msg> entries;
  std::size_t next = 0;
};

class History {
 public:
  // Replaces every ring: `capacity` empty entries for each level up to
  // history_level, none for the levels above it.
  void Configure(int capacity, int max_length, int history_level);
  // Cheap check, so that messages nobody keeps cost no lock.
  bool Wants(int level) const noexcept { return level <= level_.load(std::memory_order_relaxed); }
  // Keeps the first max_length bytes of text, overwriting the oldest entry.
  void Record(int level, std::string_view text, std::chrono::system_clock::time_point when);
  Saved Snapshot() const;
  void Reset();

 private:
  mutable std::shared_mutex mu_;
  std::array<std::optional<HistoryRing>, 4> rings_;  // error, warning, info, debug
  std::size_t maxLength_ = 0;
  std::atomic<int> level_{kQuiet};
};

}  // namespace apigw::log::detail
