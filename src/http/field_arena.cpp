/*
 * Bump allocation from a chain of blocks: Allocate moves a cursor through the newest block and
 * links another when that is full, and Release walks the chain to free it.
 */
#include "http/field_arena.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace apigw::http::detail {

void* FieldArena::Allocate(std::size_t n, std::size_t align) {
  auto aligned = [&](std::byte* p) {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return p + (align - v % align) % align;
  };
  std::byte* p = at_ != nullptr ? aligned(at_) : nullptr;
  if (p == nullptr || p + n > end_) {
    // Padding takes at most align - 1 bytes, so a request larger than kBlock still fits the block
    // made for it.
    const std::size_t size = std::max(kBlock, n + align);
    void* raw = ::operator new(sizeof(Block) + size);
    auto* b = static_cast<Block*>(raw);
    b->next = head_;
    b->size = size;
    head_ = b;
    at_ = reinterpret_cast<std::byte*>(b + 1);
    end_ = at_ + size;
    p = aligned(at_);
  }
  at_ = p + n;
  return p;
}

void FieldArena::Release() noexcept {
  while (head_ != nullptr) {
    Block* next = head_->next;
    ::operator delete(head_);
    head_ = next;
  }
  at_ = end_ = nullptr;
}

}  // namespace apigw::http::detail
