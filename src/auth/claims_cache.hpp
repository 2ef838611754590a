// The validated-token cache of one snapshot: token digest -> the claims of
// its last full validation. Reads take no lock and write nothing shared, so
// request threads never wait for each other on a cache hit.
//
// An entry, once stored, never changes: equal digests mean equal token texts,
// and a token's claims are part of its text, so validating it again yields
// the same entry. The cache only grows; it dies with its snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "auth/claims.hpp"
#include "auth/digest.hpp"

namespace apigw::auth {

class ValidatedClaims {
 public:
  struct Entry {
    Sha256Digest key;
    std::shared_ptr<const JWTClaims> claims;
  };

  ValidatedClaims();
  ~ValidatedClaims();
  ValidatedClaims(const ValidatedClaims&) = delete;
  ValidatedClaims& operator=(const ValidatedClaims&) = delete;

  // The entry for a token digest, or nullptr; valid as long as the cache.
  const Entry* Find(const Sha256Digest& key) const noexcept;
  // Adds an entry unless the digest has one already. Safe alongside readers
  // and other writers.
  void Store(const Sha256Digest& key, std::shared_ptr<const JWTClaims> claims) const;
  std::size_t Size() const;

 private:
  struct Table;
  struct alignas(64) Shard {
    std::atomic<const Table*> table{nullptr};
    std::mutex mu;  // writers only
    std::vector<std::unique_ptr<Entry>> entries;
    // The current table and every one it replaced: a reader may still be
    // probing an old one, so they go only with the cache.
    std::vector<std::unique_ptr<Table>> tables;
  };
  static constexpr std::size_t kShards = 16;

  std::unique_ptr<Shard[]> shards_;
};

}  // namespace apigw::auth
