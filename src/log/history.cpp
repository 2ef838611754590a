/*
 * Keeps the latest messages of each level in fixed-size rings and hands out sorted copies of them.
 * Configure creates the rings, Record overwrites the slot at next, and Snapshot reads under a
 * shared lock while the others lock exclusively. level_ is atomic so that Wants() can read it
 * without the lock.
 */
#include "log/history.hpp"

#include <algorithm>
#include <mutex>

namespace apigw::log::detail {
namespace {

// Ring slot of a level: error 0, warning 1, info 2, debug 3.
std::size_t Slot(int level) { return static_cast<std::size_t>(level - kError); }

}  // namespace

void History::Configure(int capacity, int max_length, int history_level) {
  std::unique_lock lock(mu_);
  maxLength_ = static_cast<std::size_t>(std::max(max_length, 0));
  for (int level = kError; level <= kDebug; ++level) {
    auto& ring = rings_[Slot(level)];
    ring.reset();
    // A negative capacity becomes 0, which leaves a ring without slots.
    if (history_level >= level) ring.emplace().entries.resize(static_cast<std::size_t>(std::max(capacity, 0)));
  }
  level_.store(history_level, std::memory_order_relaxed);
}

void History::Record(int level, std::string_view text, std::chrono::system_clock::time_point when) {
  if (level < kError || level > kDebug) return;
  std::unique_lock lock(mu_);
  // Checked again under the lock, as Configure or Reset may have run since the caller asked
  // Wants().
  if (level > level_.load(std::memory_order_relaxed)) return;
  auto& ring = rings_[Slot(level)];
  // An empty ring must stop here, or the modulo below would divide by zero.
  if (!ring || ring->entries.empty()) return;
  Msg& entry = ring->entries[ring->next];
  entry.text.assign(text.substr(0, maxLength_));
  entry.timestamp = when;
  ring->next = (ring->next + 1) % ring->entries.size();
}

Saved History::Snapshot() const {
  std::shared_lock lock(mu_);
  auto copy = [](const std::optional<HistoryRing>& ring) -> std::optional<std::vector<Msg>> {
    if (!ring) return std::nullopt;
    std::vector<Msg> list;
    const std::size_t n = ring->entries.size();
    // Walk from the newest slot backwards so equal timestamps keep the
    // order they were recorded in.
    for (std::size_t k = 1; k <= n; ++k) {
      // With n = 4 and next = 1, k = 1 reads slot 0, the newest, and k = 4 reads slot 1, the
      // oldest.
      const Msg& m = ring->entries[(ring->next + n - k) % n];
      // Empty text marks a slot not yet written, so a message stored with no text is left out too.
      if (!m.text.empty()) list.push_back(m);
    }
    std::stable_sort(list.begin(), list.end(), [](const Msg& a, const Msg& b) { return a.timestamp > b.timestamp; });
    return list;
  };
  Saved saved;
  saved.errors = copy(rings_[Slot(kError)]);
  saved.warnings = copy(rings_[Slot(kWarning)]);
  saved.infos = copy(rings_[Slot(kInfo)]);
  saved.debugs = copy(rings_[Slot(kDebug)]);
  return saved;
}

void History::Reset() {
  std::unique_lock lock(mu_);
  for (auto& ring : rings_) ring.reset();
  maxLength_ = 0;
  level_.store(kQuiet, std::memory_order_relaxed);
}

}  // namespace apigw::log::detail
