#include "gateway/stats.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace apigw::gateway {
namespace {

std::atomic<std::uint64_t> nextId{1};

}  // namespace

APIInfo::APIInfo() : id_(nextId.fetch_add(1, std::memory_order_relaxed)) {}

APIInfo::Part& APIInfo::Mine() {
  // The parts this thread records into, by instance. A few at most: one
  // gateway, or the few a test makes; the oldest goes first, and a thread
  // that comes back to it gets a new part, which the snapshot adds as well.
  static constexpr std::size_t kCached = 8;
  thread_local std::vector<std::pair<std::uint64_t, Part*>> mine;
  for (const auto& [id, part] : mine) {
    if (id == id_) return *part;
  }
  Part* part = nullptr;
  {
    std::lock_guard lock(partsMu_);
    part = parts_.emplace_back(std::make_unique<Part>()).get();
  }
  if (mine.size() == kCached) mine.erase(mine.begin());
  mine.emplace_back(id_, part);
  return *part;
}

void APIInfo::stat(std::chrono::steady_clock::time_point start, std::string_view subject) {
  Add(subject, std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start));
}

void APIInfo::Add(std::string_view subject, Duration took) {
  Part& part = Mine();
  std::lock_guard lock(part.mu);
  auto it = part.subjects.find(subject);
  if (it == part.subjects.end()) it = part.subjects.emplace(std::string(subject), Entry{}).first;
  Entry& e = it->second;
  ++e.requests;
  e.total += took;
  e.last = took;
  e.lastAt = std::chrono::steady_clock::now();
}

std::map<std::string, SubjectTiming, std::less<>> APIInfo::Snapshot() const {
  std::map<std::string, Entry, std::less<>> sum;
  {
    std::lock_guard lock(partsMu_);
    for (const auto& part : parts_) {
      std::lock_guard partLock(part->mu);
      for (const auto& [subject, e] : part->subjects) {
        Entry& s = sum[subject];
        s.requests += e.requests;
        s.total += e.total;
        if (e.lastAt >= s.lastAt) {
          s.last = e.last;
          s.lastAt = e.lastAt;
        }
      }
    }
  }
  std::map<std::string, SubjectTiming, std::less<>> out;
  for (auto& [subject, e] : sum) {
    SubjectTiming& t = out[subject];
    t.requests = e.requests;
    t.total = e.total;
    t.reqLastDuration = e.last;
    t.reqAvgDuration = e.total / e.requests;
  }
  return out;
}

}  // namespace apigw::gateway
