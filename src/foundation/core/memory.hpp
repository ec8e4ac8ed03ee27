#pragma once
// Handing memory back to the system once a large answer is sent. The allocator keeps
// freed blocks below its mapping threshold for reuse, and a large answer is made of many
// such blocks (icons, records) on several threads: without this the process stays at
// about its peak after one listing of thousands of mods.
#include <cstddef>
#if defined(__linux__)
#include <malloc.h>
#endif

namespace hfm::memory {

// An answer this large leaves many MiB of freed pages behind.
inline constexpr std::size_t kLargeAnswerBytes = std::size_t{8} << 20;

// Called first thing in main. A thread's own arena keeps the top of its heap, which no
// trim hands back, so a large answer made on several threads would stay resident in as
// many arenas; two arenas keep that small while the listing's threads rarely wait on
// each other (small blocks come from each thread's cache anyway).
inline void configure_allocator() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
#endif
}

// Returns the free pages of every arena to the system.
inline void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Called once an answer of `bytes` is sent and freed.
inline void after_answer(std::size_t bytes) {
  if (bytes >= kLargeAnswerBytes) release_free_memory();
}

}  // namespace hfm::memory
