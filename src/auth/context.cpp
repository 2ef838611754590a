#include "auth/context.hpp"

#include <utility>

#include "log/log.hpp"

namespace apigw::auth {
namespace {

std::atomic<std::uint64_t> next_generation{1};

}  // namespace

AuthContextHolder::SnapshotCounts AuthContextHolder::Counts() const {
  const auto ctx = Current();
  if (!ctx) return {};
  return {ctx->items->sessions.size(), ctx->items->pubKeys.size()};
}

void newAuthContext(AuthContextHolder& holder, std::shared_ptr<Auth> incoming) {
  // Not shared yet: normalised in place, and digested before the lock.
  normalizeOrgDomainsQG(incoming->orgDomainsQg);
  auto next = std::make_shared<authContext>();
  next->digest = incoming->HashCode();
  next->items = std::move(incoming);

  std::lock_guard lock(holder.install_);
  ++holder.receipts_.received;
  holder.receipts_.last = std::chrono::system_clock::now();
  if (const auto held = holder.Current()) {
    bool replace = false;
    if (!next->digest) {
      log::Error("Could not resolve hash code of incoming authentication details: %v", next->digest.error());
      replace = true;
    }
    // A snapshot never changes, so its digest made at install still holds.
    if (!held->digest) {
      log::Error("Could not resolve hash code of current authentication details: %v", held->digest.error());
      replace = true;
    }
    // A digest that could not be made compares as empty text.
    const std::string_view old_text = held->digest ? std::string_view(*held->digest) : std::string_view();
    const std::string_view new_text = next->digest ? std::string_view(*next->digest) : std::string_view();
    if (old_text != new_text) {
      log::Debug("Authentication config hash mismatch. Old: %s New: %s", old_text, new_text);
      replace = true;
    }
    if (!replace) return;
  }
  log::Debug("Updating authentication context..");
  std::shared_ptr<const authContext> old;  // freed after the lock, not under it
  {
    std::lock_guard current(holder.currentMu_);
    old = std::exchange(holder.current_, std::move(next));
  }
  ++holder.receipts_.installed;
  holder.generation_.store(next_generation.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
}

AuthContextHolder::Receipts AuthContextHolder::Received() const {
  std::lock_guard lock(install_);
  return receipts_;
}

const authContext* AuthContextHolder::Pinned() const noexcept {
  struct View {
    std::uint64_t generation = 0;
    std::shared_ptr<const authContext> ctx;
  };
  thread_local View view;
  const std::uint64_t generation = generation_.load(std::memory_order_acquire);
  if (generation == 0) return nullptr;
  // Generations are unique across holders, so an equal one means this
  // holder's context of that install (or a later one).
  if (view.generation != generation) {
    view.ctx = Current();
    view.generation = generation;
  }
  return view.ctx.get();
}

}  // namespace apigw::auth
