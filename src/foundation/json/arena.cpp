#include "foundation/json/arena.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Room of a block that is not handed out, or was given back, stays poisoned, so the
// sanitizer build still sees a use after free inside a block.
#define HFM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HFM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HFM_POISON(p, n) ((void)(p), (void)(n))
#define HFM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace hfm::json::arena {

namespace {

// A block's count of live allocations starts at kOpen while its thread still bumps into
// it; the thread gives back the part it did not use when it moves on.
constexpr std::uint64_t kOpen = std::uint64_t{1} << 62;
// A thread's first block is small (most threads read only small texts); each next one
// doubles up to the largest size.
constexpr std::size_t kFirstBlockBytes = std::size_t{4} << 10;
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
// Larger requests get a block of their own.
constexpr std::size_t kOwnBlockAbove = kBlockBytes / 8;
constexpr std::size_t kAlign = 8;  // the most any stored type needs (checked in the header)

struct Block {
  std::atomic<std::uint64_t> live;
  std::size_t bytes;
};

// Allocations start one word after a header word that names their block (null: heap).
constexpr std::size_t kHeader = sizeof(void*);
static_assert(sizeof(Block) <= 16 && kHeader % kAlign == 0);
constexpr std::size_t kBlockHead = 16;

void release(Block* b, std::uint64_t n) noexcept {
  if (b->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
    HFM_UNPOISON(b, b->bytes);
    b->~Block();
    std::free(b);
  }
}

Block* new_block(std::size_t bytes, std::uint64_t live) {
  void* raw = std::malloc(bytes);
  if (!raw) throw std::bad_alloc();
  Block* b = new (raw) Block{live, bytes};
  HFM_POISON(static_cast<char*>(raw) + kBlockHead, bytes - kBlockHead);
  return b;
}

struct ThreadBlocks {
  Block* block = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::uint64_t handed_out = 0;
  std::size_t next_size = kFirstBlockBytes;

  void close() noexcept {
    if (!block) return;
    release(block, kOpen - handed_out);
    block = nullptr;
    next = end = nullptr;
    handed_out = 0;
  }
  ~ThreadBlocks() { close(); }

  void* take(std::size_t bytes) {
    std::size_t need = kHeader + ((bytes + kAlign - 1) & ~(kAlign - 1));
    if (need > kOwnBlockAbove) {
      Block* own = new_block(kBlockHead + need, 1);
      char* p = reinterpret_cast<char*>(own) + kBlockHead;
      HFM_UNPOISON(p, need);
      *reinterpret_cast<Block**>(p) = own;
      return p + kHeader;
    }
    if (static_cast<std::size_t>(end - next) < need) {
      std::size_t size = next_size;
      while (size < kBlockHead + need) size *= 2;
      Block* fresh = new_block(size, kOpen);
      close();
      block = fresh;
      next = reinterpret_cast<char*>(fresh) + kBlockHead;
      end = reinterpret_cast<char*>(fresh) + size;
      next_size = size < kBlockBytes ? size * 2 : kBlockBytes;
    }
    char* p = next;
    next += need;
    ++handed_out;
    HFM_UNPOISON(p, need);
    *reinterpret_cast<Block**>(p) = block;
    return p + kHeader;
  }
};

struct ThreadArena {
  int scopes = 0;
  ThreadBlocks text, nodes;
};

thread_local ThreadArena t_arena;

}  // namespace

ReadScope::ReadScope() noexcept { ++t_arena.scopes; }
ReadScope::~ReadScope() { --t_arena.scopes; }

void* allocate(std::size_t bytes, Stream stream) {
  if (t_arena.scopes > 0) return (stream == Stream::Text ? t_arena.text : t_arena.nodes).take(bytes);
  void* raw = std::malloc(kHeader + bytes);
  if (!raw) throw std::bad_alloc();
  *static_cast<Block**>(raw) = nullptr;
  return static_cast<char*>(raw) + kHeader;
}

void deallocate(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  char* head = static_cast<char*>(p) - kHeader;
  Block* b = *reinterpret_cast<Block**>(head);
  if (!b) {
    std::free(head);
    return;
  }
  HFM_POISON(p, bytes);
  release(b, 1);
}

}  // namespace hfm::json::arena
