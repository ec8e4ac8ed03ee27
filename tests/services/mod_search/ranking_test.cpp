/*
 * Pins the order in which search hits come back: score band first, then the requested order key,
 * then score, then input position. Hand-built summaries are ranked and compared as ids or list
 * positions, so a failure prints short numbers. The comparator is also tested alone, because its
 * tie-breaks settle the order inside a band. The index is checked against the uncached path, then
 * against a few fixed orders.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/mod_search/mod_search.hpp"

namespace hfm::mod_search {
namespace {

// Counts left out stay empty instead of 0, which lets the tests cover summaries that lack them.
ModDbSummary mod(std::int64_t id, std::string name, std::optional<std::int64_t> downloads = {},
                 std::optional<std::int64_t> trending = {}) {
  ModDbSummary s;
  s.modid = id;
  s.name = std::move(name);
  s.downloads = downloads;
  s.trendingpoints = trending;
  return s;
}

std::vector<std::int64_t> ids(const std::vector<ModDbSummary>& list) {
  std::vector<std::int64_t> out;
  for (const auto& s : list) out.push_back(s.modid);
  return out;
}

TEST(RankSearchResults, BandThenOrderKeyThenScore) {
  // Ore (10135, band 20); Ore Finder (8320) and Ore Tools Plus (8305) share band 16.
  const std::vector<ModDbSummary> list = {mod(3, "Ore Tools Plus", 900), mod(2, "Ore Finder", 500, 10),
                                          mod(9, "Gravel"), mod(1, "Ore")};
  // With "downloads", Ore comes first although it has no count, because band 20 outranks band 16.
  // Inside band 16, 900 beats 500, so 3 precedes 2. Without an order key the scores decide, 8320
  // over 8305, and 2 precedes 3. Gravel matches nothing and is dropped.
  const struct {
    std::optional<std::string_view> order;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"downloads", {1, 3, 2}}, {" Downloads ", {1, 3, 2}},    {std::nullopt, {1, 2, 3}},
      {"name", {1, 2, 3}},      {"trendingpoints", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(rank_search_results(list, "ore", c.order)), c.expected)
        << (c.order ? std::string(*c.order) : "(none)");
  }
}

// No summary has downloads, so the keys tie. Ore Finder scores above Ore Tools Plus, which puts 2
// and 4 first, and each equal pair keeps its input order.
TEST(RankSearchResults, EqualKeysFallBackToScoreThenInputOrder) {
  const std::vector<ModDbSummary> list = {mod(1, "Ore Tools Plus"), mod(2, "Ore Finder"),
                                          mod(3, "Ore Tools Plus"), mod(4, "Ore Finder")};
  EXPECT_EQ(ids(rank_search_results(list, "ore", "downloads")), (std::vector<std::int64_t>{2, 4, 1, 3}));
}

TEST(RankSearchResults, TextWithoutLettersOrDigitsKeepsEverySummaryInOrder) {
  const std::vector<ModDbSummary> list = {mod(2, "Zeta"), mod(1, "Alpha"), mod(3, "!!!")};
  for (const char* text : {"", "  --  ", "?!"}) {
    EXPECT_EQ(rank_search_results(list, text, "downloads"), list) << text;
  }
  // A real query that matches nothing gives an empty list, unlike a blank query, which filters
  // nothing.
  EXPECT_TRUE(rank_search_results(list, "xyz", std::nullopt).empty());
}

TEST(CompareSearchResults, OrderKeysWithTieBreaks) {
  ModDbSummary a = mod(1, "A", 10, 5), b = mod(2, "B", 20, 5);
  a.follows = 7;
  a.lastreleased = "2024-05-01 10:00:00";
  b.lastreleased = "2024-04-30 23:59:59";
  ModDbSummary none = mod(3, "C");  // absent keys count as 0 and the empty text
  // Here less means x is listed before y, so the larger count or later date yields less.
  const struct {
    const ModDbSummary* x;
    const ModDbSummary* y;
    const char* order;
    std::strong_ordering expected;
  } cases[] = {
      {&a, &b, "lastreleased", std::strong_ordering::less},
      {&none, &a, "lastreleased", std::strong_ordering::greater},
      {&a, &b, "downloads", std::strong_ordering::greater},
      {&a, &b, "follows", std::strong_ordering::less},
      {&a, &b, "trendingpoints", std::strong_ordering::greater},  // trending tie, then downloads
      {&a, &b, "", std::strong_ordering::greater},
      {&none, &none, "downloads", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_search_results(*c.x, *c.y, c.order), c.expected) << c.order;
  }
  // Downloads tie falls to trending points.
  EXPECT_EQ(compare_search_results(mod(1, "A", 5, 1), mod(2, "B", 5, 2), "downloads"),
            std::strong_ordering::greater);
  // Follows tie falls to downloads.
  EXPECT_EQ(compare_search_results(mod(1, "A", 9), mod(2, "B", 5), "follows"), std::strong_ordering::less);
}

// The cached index must rank exactly as the one-off path, and keep doing so on reuse.
TEST(SearchIndex, RanksLikeTheUncachedPath) {
  std::vector<ModDbSummary> list = {mod(1, "Better Ruins", 10), mod(2, "Ölmühle Plus", 3),
                                    mod(3, "ΟΔΟΣ Roads"), mod(4, "Big Ore Pack", 7, 2), mod(5, "Ore")};
  // Fill these fields before the index is built: it gets its own copy of the list, and later
  // changes would not reach it.
  list[0].modidstrs = {"betterruins"};
  list[0].summary = "Adds better ruins to the world";
  list[2].author = "Ruins Crew";
  list[3].tags = {"Worldgen", "Ores"};
  list[3].urlalias = "big-ore-pack";
  const SearchIndex index(std::make_shared<const std::vector<ModDbSummary>>(list));
  // The second round would expose a query that alters the state kept in the index.
  for (int round = 0; round < 2; ++round) {
    for (const char* text : {"ruins", "bigorepakc", "olmuhle", "οδοσ", "ore", "worldgen", "", "zzz"}) {
      EXPECT_EQ(rank_search_order(index, text, "downloads"), rank_search_order(list, text, "downloads"))
          << text;
    }
  }
  // Positions into the list: "Ore" (index 4), then "Big Ore Pack" (index 3).
  EXPECT_EQ(rank_search_order(index, "ore", std::nullopt), (std::vector<std::size_t>{4, 3}));
  EXPECT_EQ(rank_search_order(index, "--", std::nullopt), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // An index over a null list is valid and has no results.
  EXPECT_TRUE(rank_search_order(SearchIndex(nullptr), "ore", std::nullopt).empty());
}

}  // namespace
}  // namespace hfm::mod_search
