/*
 * A hash table split into shards, where readers follow atomic pointers without locking and writers
 * take their shard's mutex. A writer finishes an entry or a larger table before publishing its
 * pointer with a release store, which the acquire loads in Find pair with. Replaced tables and all
 * entries stay owned by the shard, so pointers already handed out remain good.
 */
#include "auth/claims_cache.hpp"

#include <cstring>

namespace apigw::auth {

// Open addressing with linear probing; a slot, once filled, keeps its entry.
struct ValidatedClaims::Table {
  // The capacity must be a power of two, or capacity - 1 would not work as an index mask.
  explicit Table(std::size_t capacity) : mask(capacity - 1), slots(new std::atomic<const Entry*>[capacity]) {
    for (std::size_t i = 0; i < capacity; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
  }
  std::size_t mask;
  std::unique_ptr<std::atomic<const Entry*>[]> slots;
};

namespace {

// Digests are uniformly distributed already: their bytes serve as hashes.
std::size_t ShardOf(const Sha256Digest& d) { return d[0] & 15; }
// Starts at byte 8, away from the byte that picks the shard; otherwise keys of one shard would
// share their low bits and crowd the same slots.
std::size_t SlotHash(const Sha256Digest& d) {
  std::size_t h;
  std::memcpy(&h, d.data() + 8, sizeof h);
  return h;
}

}  // namespace

ValidatedClaims::ValidatedClaims() : shards_(new Shard[kShards]) {}
ValidatedClaims::~ValidatedClaims() = default;

const ValidatedClaims::Entry* ValidatedClaims::Find(const Sha256Digest& key) const noexcept {
  const Table* t = shards_[ShardOf(key)].table.load(std::memory_order_acquire);
  if (t == nullptr) return nullptr;
  for (std::size_t i = SlotHash(key) & t->mask;; i = (i + 1) & t->mask) {
    const Entry* e = t->slots[i].load(std::memory_order_acquire);
    if (e == nullptr) return nullptr;
    if (e->key == key) return e;
  }
}

void ValidatedClaims::Store(const Sha256Digest& key, std::shared_ptr<const JWTClaims> claims) const {
  Shard& shard = shards_[ShardOf(key)];
  std::lock_guard lock(shard.mu);
  // Checked under the lock, so two writers with the same digest cannot both add it.
  if (Find(key) != nullptr) return;

  auto insert = [](const Table& t, const Entry* e, std::memory_order order) {
    std::size_t i = SlotHash(e->key) & t.mask;
    while (t.slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & t.mask;
    t.slots[i].store(e, order);
  };

  const Table* current = shard.table.load(std::memory_order_relaxed);
  // At most half full, so probes stay short and always end at an empty slot.
  if (current == nullptr || (shard.entries.size() + 1) * 2 > current->mask + 1) {
    // With 16 slots the ninth entry triggers growth, as 9 * 2 > 16, and the table doubles to 32.
    const std::size_t capacity = current == nullptr ? 16 : (current->mask + 1) * 2;
    auto grown = std::make_unique<Table>(capacity);
    for (const auto& e : shard.entries) insert(*grown, e.get(), std::memory_order_relaxed);
    current = grown.get();
    shard.tables.push_back(std::move(grown));
    shard.table.store(current, std::memory_order_release);  // publishes the filled slots too
  }
  shard.entries.push_back(std::make_unique<Entry>(Entry{key, std::move(claims)}));
  insert(*current, shard.entries.back().get(), std::memory_order_release);
}

// Locks one shard at a time, so with writers active the sum may match no single moment.
std::size_t ValidatedClaims::Size() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    std::lock_guard lock(shards_[i].mu);
    n += shards_[i].entries.size();
  }
  return n;
}

}  // namespace apigw::auth
