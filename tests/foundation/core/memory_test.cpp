#include "foundation/core/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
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
  const Ask asks[] = {{1, 1}, {3, 2},         {24, 8},   {100, 16}, {7, 64},
                      {0, 8}, {3 * kMiB, 64}, {5, 4096}, {kMiB, 8}};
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

// The first word that an arena expecting `expected` bytes hands out, read and then set to
// `mark`: a block kept from an earlier arena still holds that arena's mark, while fresh
// room holds zero.
std::uint64_t read_and_mark(BlockArena& arena, std::size_t expected, std::uint64_t mark) {
  arena.expect(expected);
  auto* word = static_cast<std::uint64_t*>(arena.allocate(sizeof(std::uint64_t), alignof(std::uint64_t)));
  const std::uint64_t was = *word;
  *word = mark;
  return was;
}

std::uint64_t read_and_mark(std::size_t expected, std::uint64_t mark) {
  BlockArena arena;
  return read_and_mark(arena, expected, mark);
}

TEST(BlockArena, TheNextArenaOfAboutTheSameSizeReusesTheBlockGivenBack) {
  read_and_mark(40 * kMiB, 0xA1);
  EXPECT_EQ(read_and_mark(39 * kMiB, 0xA2), 0xA1u);
  // A far smaller arena takes room of its own rather than hold on to the large block.
  EXPECT_NE(read_and_mark(3 * kMiB, 0xA3), 0xA2u);
  EXPECT_EQ(read_and_mark(40 * kMiB, 0xA4), 0xA2u);
}

TEST(BlockArena, TheEightNewestBlocksGivenBackAreKept) {
  constexpr std::uint64_t kBlocks = 9;
  {
    std::vector<std::unique_ptr<BlockArena>> live;
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
      live.push_back(std::make_unique<BlockArena>());
      read_and_mark(*live.back(), 8 * kMiB, 0xB0 + i);
    }
    for (auto& arena : live) arena.reset();  // the oldest first
  }
  std::vector<std::unique_ptr<BlockArena>> again;
  std::multiset<std::uint64_t> marks;
  for (std::uint64_t i = 1; i < kBlocks; ++i) {
    again.push_back(std::make_unique<BlockArena>());
    marks.insert(read_and_mark(*again.back(), 8 * kMiB, 0));
  }
  std::multiset<std::uint64_t> newest;
  for (std::uint64_t i = 1; i < kBlocks; ++i) newest.insert(0xB0 + i);
  EXPECT_EQ(marks, newest);
}

}  // namespace
}  // namespace hfm::memory
