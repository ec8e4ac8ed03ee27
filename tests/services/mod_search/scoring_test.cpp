#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "services/mod_search/mod_search.hpp"

namespace hfm::mod_search {
namespace {

ModDbSummary named(std::string name) {
  ModDbSummary s;
  s.modid = 1;
  s.name = std::move(name);
  return s;
}

std::int64_t summary_score(const ModDbSummary& s, const char* text) {
  const auto scored = score_summary(s, make_search_query(text));
  return scored ? scored->score : 0;
}

struct SummaryCase {
  const char* text;
  std::int64_t score;  // 0: dropped
};

TEST(ScoreSummary, BetterRuinsWorkedExamples) {
  const ModDbSummary ruins = named("Better Ruins");
  const SummaryCase cases[] = {
      {"better ruins", 10120},
      {"Better Ruins", 10120},
      {"better-ruins", 10120},
      {"BetterRuins", 9820},   // only form B is equal
      {"bet", 8320},           // prefix of form A
      {"ruins", 6920},         // contained in form A
      {"bett ruin", 5630},     // two prefix tokens in order
      {"ruin bett", 5380},     // the same out of order
      {"ruins better", 5620},  // exact tokens out of order
      {"bettr", 4670},         // one edit
      {"runis", 4670},         // one swap
      {"betterruinz", 4220},   // joined-token fallback
      {"xyz", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_score(ruins, c.text), c.score) << c.text;
}

TEST(ScoreSummary, CrossFieldBonusesAndGroups) {
  ModDbSummary s = named("Better Ruins");
  s.modidstrs = {"betterruins"};
  s.summary = "Adds better ruins to the world";
  EXPECT_EQ(summary_score(s, "better ruins"), 10250);  // 10120 + 50 + 80

  // Without a name match the best group wins alone, with no bonus.
  ModDbSummary other = named("Castle Walls");
  other.author = "Ruins Crew";
  other.tags = {"Ruins"};
  other.summary = "Stone ruins";
  EXPECT_EQ(summary_score(other, "ruins"), 1900);  // exact tag beats the author prefix

  // A long name with a weak match counts as nothing; the summary score stands alone.
  std::string long_name = "Ruinz";
  for (int i = 0; i < 320; ++i) long_name += " w";
  ModDbSummary wordy = named(long_name);
  wordy.summary = "ruins";
  EXPECT_EQ(summary_score(wordy, "ruins"), 1000);
}

struct FieldCase {
  const char* field;
  const char* text;
  bool fuzzy;
  std::int64_t score;
};

TEST(ScoreField, RulesWithNameWeights) {
  const FieldCase cases[] = {
      {"   ", "better", true, 0},
      {"!!!", "better", true, 0},
      // One ASCII character never makes a prefix match; both tokens must match.
      {"Apple Xylophone", "x-a", true, 0},
      {"Apple Xylophone", "xy-ap", true, 5260},
      // Three characters never make a fuzzy match; four do.
      {"Better Ruins", "rin", true, 0},
      {"Better Ruins", "rins", true, 4550},
      {"Better Ruins", "bettr", false, 0},
      // A later prefix candidate beats an earlier fuzzy one ("ruim" is one edit away).
      {"Ruim Zeta Ruins", "ruin zeta", true, 5380},
      // A later exact token beats an earlier prefix candidate.
      {"Ruinsx Qq Ruin", "ruin qq", true, 5500},
      // Three tokens joined, ten characters: bound 2.
      {"Big Ore Pack", "bigorepakc", true, 4100},
      {"Big Ore Pack", "bigorepakc", false, 0},
      // Greek final sigma is lower-cased per character, so only the plain form is exact.
      {"ΟΔΟΣ", "οδοσ", true, 10000},
      {"ΟΔΟΣ", "οδος", true, 4550},
      // Accented letters are not folded: two edits of seven characters.
      {"Ölmühle Plus", "ÖLMÜHLE", true, 8200},
      {"Ölmühle Plus", "olmuhle", true, 3350},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_field(c.field, make_search_query(c.text), kNameWeights, c.fuzzy), c.score)
        << c.field << " / " << c.text;
  }
}

TEST(ScoreField, TokenScoreIsAtLeastOne) {
  // Base 100 minus two prefix penalties and no in-order bonus would go below 1.
  const FieldWeights weak{400, 300, 200, 100};
  EXPECT_EQ(score_field("Ruins Better", make_search_query("bett ruin"), weak, true), 1);
}

}  // namespace
}  // namespace hfm::mod_search
