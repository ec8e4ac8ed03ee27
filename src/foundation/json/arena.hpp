#pragma once
// Storage for document values. While a text is being read, the containers and long
// strings of the values it builds come from large blocks owned by the reading thread
// (one pointer bump each); elsewhere they come from the heap. Every allocation carries
// its block in a word before it, so values keep ordinary ownership: they can be moved,
// copied and freed in any order on any thread, and a block goes back to the heap once
// the last allocation in it is freed.
#include <cstddef>
#include <type_traits>

namespace hfm::json::arena {

// Text (the bytes of strings) and nodes (containers) come from separate blocks, so that
// a walk over a document reads each in the order it was stored.
enum class Stream { Text, Nodes };

void* allocate(std::size_t bytes, Stream stream);
void deallocate(void* p, std::size_t bytes) noexcept;

// While one is alive on a thread, that thread's value storage comes from its blocks.
class ReadScope {
 public:
  ReadScope() noexcept;
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
};

template <class T>
struct Allocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 8, "allocations are aligned to 8 bytes");
    constexpr Stream stream = std::is_same_v<T, char> ? Stream::Text : Stream::Nodes;
    return static_cast<T*>(arena::allocate(n * sizeof(T), stream));
  }
  void deallocate(T* p, std::size_t n) noexcept { arena::deallocate(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace hfm::json::arena
