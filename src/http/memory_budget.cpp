/*
 * Moves a lease's share of the shared total up or down with atomics, so leases on different
 * threads need no lock.
 */
#include "http/memory_budget.hpp"

namespace apigw::http {

bool MemoryBudget::Lease::Resize(std::size_t bytes) noexcept {
  if (!budget_ || bytes == held_) return true;
  auto& total = budget_->held_;
  if (bytes < held_) {
    total.fetch_sub(held_ - bytes, std::memory_order_relaxed);
    held_ = bytes;
    return true;
  }
  const std::size_t more = bytes - held_;
  if (bytes <= budget_->freeEach_) {
    total.fetch_add(more, std::memory_order_relaxed);
  } else {
    std::size_t now = total.load(std::memory_order_relaxed);
    do {
      // A failed exchange reloads now, so the limit is tested against the current total: with
      // limit 100 and total 90, growing from 10 to 30 is refused.
      if (now + more > budget_->limit_) return false;
    } while (!total.compare_exchange_weak(now, now + more, std::memory_order_relaxed));
  }
  held_ = bytes;
  return true;
}

}  // namespace apigw::http
