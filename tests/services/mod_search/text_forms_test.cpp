#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/mod_search/mod_search.hpp"

namespace hfm::mod_search {
namespace {

struct FormCase {
  const char* text;
  const char* normalized;
  const char* compact;
};

TEST(SearchTextForms, NormalFormsLowerCaseEachCodePointWithoutContext) {
  const FormCase cases[] = {
      {"  Hello,  World! ", "hello world", "helloworld"},
      {"fooBar", "foobar", "foobar"},
      {"Better-Ruins 2", "better ruins 2", "betterruins2"},
      {"--a--", "a", "a"},
      {"", "", ""},
      {"!!! ...", "", ""},
      // A final capital sigma still becomes the plain small sigma, never the final form.
      {"ΟΔΟΣ!", "οδοσ", "οδοσ"},
      // The full mapping may yield two code points (i + combining dot above).
      {"İstanbul", "i\xCC\x87stanbul", "i\xCC\x87stanbul"},
      {"Straße Ölmühle", "straße ölmühle", "straßeölmühle"},
      {"Mod \xD9\xA3 x", "mod \xD9\xA3 x", "mod\xD9\xA3x"},
      // Ill-formed bytes separate words like punctuation does.
      {"ab\xFF"
       "cd",
       "ab cd", "abcd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_search_text(c.text), c.normalized) << c.text;
    EXPECT_EQ(compact_search_text(c.text), c.compact) << c.text;
  }
}

TEST(SearchTextForms, TokensSplitAtSeparatorsDigitsAndCamelHumps) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"ABCWidget2Go", {"abc", "widget", "2", "go"}},
      {"Better Ruins", {"better", "ruins"}},
      {"ABc", {"a", "bc"}},
      {"mk2.5b", {"mk", "2", "5", "b"}},
      {"XMLParser", {"xml", "parser"}},
      {"fooBar tier2", {"foo", "bar", "tier", "2"}},
      {"ABC", {"abc"}},
      {"A1b", {"a", "1", "b"}},
      {"ÜberMod", {"über", "mod"}},
      // A Roman numeral is a number first, although it is also upper case.
      {"ModⅫPack", {"mod", "ⅻ", "pack"}},
      {"", {}},
      {"!!!", {}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(tokenize_words(text), tokens) << text;
}

TEST(SearchTextForms, QueryHoldsAllThreeForms) {
  const SearchQuery q = make_search_query("  Bett-Ruin  ");
  EXPECT_EQ(q.normalized, "bett ruin");
  EXPECT_EQ(q.compact, "bettruin");
  EXPECT_EQ(q.tokens, (std::vector<std::string>{"bett", "ruin"}));
}

struct DistanceCase {
  const char* a;
  const char* b;
  std::size_t bound;
  std::optional<std::size_t> expected;
};

TEST(BoundedEditDistance, OptimalStringAlignmentWithinBound) {
  const DistanceCase cases[] = {
      {"runis", "ruins", 1, 1},
      {"ruins", "rain", 1, std::nullopt},
      {"ruins", "rain", 2, 2},
      {"ruins", "ruins", 0, 0},
      {"", "ab", 2, 2},
      {"abc", "", 2, std::nullopt},  // lengths differ by more than the bound
      {"ab", "ba", 1, 1},
      // A swapped pair may not be edited again: 3, where unrestricted swaps would give 2.
      {"ca", "abc", 2, std::nullopt},
      {"ca", "abc", 3, 3},
      {"abcdef", "badcfe", 2, std::nullopt},
      // Code points, not bytes: two substitutions of two-byte characters.
      {"ölmühle", "olmuhle", 2, 2},
      {"ölmühle", "olmuhle", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded_edit_distance(c.a, c.b, c.bound), c.expected)
        << c.a << " / " << c.b << " <= " << c.bound;
  }
}

}  // namespace
}  // namespace hfm::mod_search
