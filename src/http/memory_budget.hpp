// What clients make the servers hold (header blocks being read, bodies being
// read), counted across every connection of every listener that shares a
// budget, so that many connections each within its own limit cannot add up
// to more memory than the process can spare.
#pragma once

#include <atomic>
#include <cstddef>

namespace apigw::http {

class MemoryBudget {
 public:
  // `free_each`: what one holder may hold without asking, so that the usual
  // small request is served however full the budget is. Counted all the same.
  MemoryBudget(std::size_t limit, std::size_t free_each) : limit_(limit), freeEach_(free_each) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::size_t Limit() const noexcept { return limit_; }
  std::size_t FreeEach() const noexcept { return freeEach_; }
  // Bytes held now, by every lease.
  std::size_t Held() const noexcept { return held_.load(std::memory_order_relaxed); }

  // One holder's share. Not thread-safe itself: one per connection.
  class Lease {
   public:
    Lease() = default;
    explicit Lease(MemoryBudget* budget) : budget_(budget) {}
    ~Lease() { Release(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Holds `bytes` in all from now on. Growth past the free share must fit
    // in the budget; false (and the share unchanged) when it does not.
    // Always true without a budget.
    bool Resize(std::size_t bytes) noexcept;
    void Release() noexcept { Resize(0); }
    std::size_t Held() const noexcept { return held_; }

   private:
    MemoryBudget* budget_ = nullptr;
    std::size_t held_ = 0;
  };

 private:
  const std::size_t limit_;
  const std::size_t freeEach_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace apigw::http
