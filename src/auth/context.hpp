// The gateway's auth state: the installed snapshot together with the cache of
// tokens validated under it (authContext), held by one AuthContextHolder per
// gateway. A context never changes once installed; an install publishes a new
// one in a single swap under a short lock. A validation keeps the
// context it started with, and so can only ever fill that context's cache.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "auth/claims_cache.hpp"
#include "auth/snapshot.hpp"
#include "helpers/error.hpp"

namespace apigw::auth {

struct authContext {
  std::shared_ptr<const Auth> items;  // never null in an installed context
  ValidatedClaims validatedClaims;    // safe for concurrent use
  Result<std::string> digest;         // items->HashCode(), made once at install
};

class AuthContextHolder {
 public:
  AuthContextHolder() = default;
  AuthContextHolder(const AuthContextHolder&) = delete;
  AuthContextHolder& operator=(const AuthContextHolder&) = delete;

  // The installed context, or nullptr before the first snapshot.
  std::shared_ptr<const authContext> Current() const noexcept {
    std::lock_guard lock(currentMu_);
    return current_;
  }
  // Whether a snapshot has been installed; once true, it stays true.
  bool HasSnapshot() const noexcept { return generation_.load(std::memory_order_acquire) != 0; }

  // The installed context as the calling thread last saw it, or nullptr
  // before the first snapshot. The thread keeps a reference to it, renewed
  // only when an install has happened since; so the usual read is one atomic
  // load and touches nothing other threads write. The pointer stays valid
  // until this thread calls Pinned() again (and a thread that stops reading
  // keeps its last context alive).
  const authContext* Pinned() const noexcept;

  // Numbers of sessions and of public keys held (0 and 0 before the first
  // snapshot), for the debug report.
  struct SnapshotCounts {
    std::size_t sessions = 0;
    std::size_t pubKeys = 0;
  };
  SnapshotCounts Counts() const;

  // Snapshots that reached the holder, those installed (they differed from
  // the held one), and when the last one came; for metrics.
  struct Receipts {
    std::uint64_t received = 0;
    std::uint64_t installed = 0;
    std::chrono::system_clock::time_point last{};
  };
  Receipts Received() const;

 private:
  friend void newAuthContext(AuthContextHolder& holder, std::shared_ptr<Auth> incoming);

  mutable std::mutex install_;  // one install at a time: compare, then swap
  Receipts receipts_;           // under install_
  // Not std::atomic<shared_ptr>: libstdc++ 12 ends its load with a relaxed
  // unlock, so a reader's copy races with the next install's store.
  mutable std::mutex currentMu_;
  std::shared_ptr<const authContext> current_;
  // Set after each install to a number no install of any holder had before;
  // 0 until the first.
  std::atomic<std::uint64_t> generation_{0};
};

// Installs `incoming` (not null) unless it has the held snapshot's digest:
// normalises its organisation domains, compares digests, and on a change (or
// when a digest cannot be made) publishes it with a new, empty cache.
void newAuthContext(AuthContextHolder& holder, std::shared_ptr<Auth> incoming);

}  // namespace apigw::auth
