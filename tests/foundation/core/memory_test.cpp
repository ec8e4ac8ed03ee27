#include "foundation/core/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hfm::memory {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(BlockArena, HandsOutAlignedRoomThatDoesNotOverlap) {
  BlockArena arena;
  arena.expect(kMiB);
  struct Ask {
    std::size_t bytes, align;
  };
  // Small and odd sizes, each alignment, and asks larger than the block.
  const Ask asks[] = {{1, 1}, {3, 2}, {24, 8}, {100, 16}, {7, 64}, {0, 8}, {3 * kMiB, 64}, {5, 4096}, {kMiB, 8}};
  std::vector<std::pair<std::uintptr_t, std::size_t>> given;
  for (int round = 0; round < 50; ++round) {
    for (const Ask& a : asks) {
      void* p = arena.allocate(a.bytes, a.align);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % a.align, 0u) << a.bytes << " aligned to " << a.align;
      std::memset(p, round, a.bytes);
      given.emplace_back(reinterpret_cast<std::uintptr_t>(p), a.bytes);
    }
  }
  std::sort(given.begin(), given.end());
  for (std::size_t i = 1; i < given.size(); ++i) {
    EXPECT_LE(given[i - 1].first + given[i - 1].second, given[i].first);
  }
}

TEST(BlockArena, TheNextArenaOfAboutTheSameSizeReusesTheBlockGivenBack) {
  const auto first_block = [](std::size_t expected) {
    BlockArena arena;
    arena.expect(expected);
    void* p = arena.allocate(64, 8);
    std::memset(p, 1, 64);
    return reinterpret_cast<std::uintptr_t>(p);
  };
  const std::uintptr_t block = first_block(16 * kMiB);
  EXPECT_EQ(first_block(15 * kMiB), block);
  // A far smaller arena maps room of its own rather than hold on to the large block.
  EXPECT_NE(first_block(3 * kMiB), first_block(16 * kMiB));
}

}  // namespace
}  // namespace hfm::memory
