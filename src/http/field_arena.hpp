// Where one request's header fields live: Beast allocates each field on its
// own, a dozen allocations and frees per request; here they come from one
// block (more for a large header), all given back at once when the request
// ends. Internal to the module.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace apigw::http::detail {

class FieldArena {
 public:
  FieldArena() = default;
  FieldArena(const FieldArena&) = delete;
  FieldArena& operator=(const FieldArena&) = delete;
  ~FieldArena() { Release(); }

  void* Allocate(std::size_t n, std::size_t align);
  // Gives every block back; whatever was allocated is gone.
  void Release() noexcept;

 private:
  struct Block {
    Block* next;
    std::size_t size;  // of the space after the header
  };
  static constexpr std::size_t kBlock = 4096;
  Block* head_ = nullptr;
  std::byte* at_ = nullptr;
  std::byte* end_ = nullptr;
};

// A stateful allocator over an arena, which frees nothing itself; without an
// arena (a header built by hand) it is the global operator new and delete.
template <class T>
class FieldAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  FieldAllocator() noexcept = default;
  explicit FieldAllocator(FieldArena* arena) noexcept : arena_(arena) {}
  template <class U>
  FieldAllocator(const FieldAllocator<U>& o) noexcept : arena_(o.arena_) {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    if (arena_ == nullptr) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept {
    if (arena_ == nullptr) ::operator delete(p);
  }

  template <class U>
  bool operator==(const FieldAllocator<U>& o) const noexcept {
    return arena_ == o.arena_;
  }

 private:
  template <class U>
  friend class FieldAllocator;
  FieldArena* arena_ = nullptr;
};

}  // namespace apigw::http::detail
