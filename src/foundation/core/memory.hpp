#pragma once
// Handing memory back to the system once a large answer is sent, and an arena for
// structures built whole and rebuilt often. The allocator keeps freed blocks below its
// mapping threshold for reuse, and a large answer is made of many such blocks (icons,
// records) on several threads: without this the process stays at about its peak after
// one listing of thousands of mods.
#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <vector>
#if defined(__linux__)
#include <malloc.h>
#endif

namespace hfm::memory {

// An answer this large leaves many MiB of freed pages behind.
inline constexpr std::size_t kLargeAnswerBytes = std::size_t{8} << 20;

// Called first thing in main. Each thread that makes part of a large answer keeps its own
// arena, and a trim hands back only free chunks inside an arena, not the free top of a
// thread's heap: that top goes back only when a free reaches it and it is above the trim
// threshold. So: no fast bins, whose small chunks would sit between free memory and the
// top until the trim merges them into it; a fixed trim threshold, which glibc would
// otherwise raise to twice the largest block it ever mapped; and blocks up to 32 MiB from
// the heaps, as the default threshold would grow to that anyway (mapping each one anew is
// slow).
inline void configure_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MXFAST, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

// Returns the free pages of every arena to the system.
inline void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Room for a structure that is filled once and then dropped whole, such as an index:
// handed out in order from blocks and given back only with the arena. A block of a MiB or
// more is a mapping of its own, and a few such blocks, once given back, are kept for the
// next arenas: building the structure again then writes to pages already in place instead
// of faulting in thousands of fresh ones, which costs about a third of the build.
// Not for use by several threads at once.
class BlockArena final : public std::pmr::memory_resource {
 public:
  BlockArena() = default;
  ~BlockArena() override;
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // Sizes the next block for a caller that knows about how much it will fill.
  void expect(std::size_t bytes) { next_block_ = std::max(next_block_, bytes); }

  struct Block {
    char* base = nullptr;
    std::size_t size = 0;
    bool mapped = false;
  };

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<Block> blocks_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_ = 4096;
};

// Called once an answer of `bytes` is sent and freed.
inline void after_answer(std::size_t bytes) {
  if (bytes >= kLargeAnswerBytes) release_free_memory();
}

}  // namespace hfm::memory
