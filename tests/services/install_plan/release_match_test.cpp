/*
 * Checks, mostly by tables, the rules that pick a release for a dependency, decide whether an
 * installed version is good enough, and recognise ids that belong to the game itself. `rel` builds
 * releases and `picked` reduces the result to an id, so a table row can state the expected choice
 * as a number.
 */
#include "services/install_plan/release_match.hpp"

#include <gtest/gtest.h>

namespace hfm::install_plan {
namespace {

using moddb::ModDbDetail;
using moddb::ModDbRelease;

// An unset `mainfile` and an empty one are different cases: the first makes a release
// undownloadable, the second does not.
ModDbRelease rel(std::int64_t id, std::optional<std::string> mainfile, std::optional<std::string> version,
                 std::vector<std::string> tags = {}) {
  ModDbRelease r;
  r.releaseid = id;
  r.mainfile = std::move(mainfile);
  r.modversion = std::move(version);
  r.tags = std::move(tags);
  return r;
}

// Returns 0 for no match, so the releases in these tests must have nonzero ids.
std::int64_t picked(const ModDbDetail& d, std::optional<std::string> wanted, bool pinned,
                    std::optional<std::string> game) {
  const ModDbRelease* r = find_release(d, wanted, pinned, game);
  return r ? r->releaseid : 0;
}

TEST(FindRelease, TakesExactVersionThenGameVersionThenFirstDownloadable) {
  ModDbDetail d;
  // Releases 1 and 3 share version and tag, but 1 has no file. Release 2 is the first with a URL
  // and so the fallback.
  d.releases = {rel(1, std::nullopt, "2.0.0", {"1.20"}), rel(2, "u2", "1.5.0", {"1.19.4-rc.2"}),
                rel(3, "u3", "2.0.0", {"1.20"}), rel(4, "u4", "1.0.0", {"1.18"})};
  const struct {
    std::optional<std::string> wanted;
    bool pinned;
    std::optional<std::string> game;
    std::int64_t release;
  } cases[] = {
      {"2.0.0", true, std::nullopt, 3},   // the exact version without a file is skipped
      {"2.0.0", false, std::nullopt, 2},  // unpinned: the wanted version is ignored
      {"9.9.9", true, "1.18", 4},         // no such version: the game-version step decides
      {std::nullopt, false, "1.19.4", 2},
      {std::nullopt, false, "1.17", 2},  // no tag matches: first with a download URL
      {std::nullopt, false, "", 2},      // empty game version is contained in every tag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(picked(d, c.wanted, c.pinned, c.game), c.release);
  }
  ModDbDetail none;
  EXPECT_EQ(find_release(none, std::nullopt, false, std::nullopt), nullptr);
  // A matching version does not help a release without a URL, and there is nothing to fall back
  // on.
  none.releases = {rel(1, std::nullopt, "1.0")};
  EXPECT_EQ(find_release(none, "1.0", true, "1.0"), nullptr);
  none.releases = {rel(1, "", std::nullopt)};  // an empty URL counts as present
  EXPECT_EQ(picked(none, std::nullopt, false, std::nullopt), 1);
}

TEST(FindRelease, GameVersionTagMatching) {
  // The tag has to contain the preferred version: "1.19.4-rc.2" contains "1.19.4", but "1.19" does
  // not. A leading v in either case is dropped for equality, so v1.19.4 equals V1.19.4, yet
  // "v1.19" is not found inside "V1.19.4".
  const struct {
    std::string preferred, tag;
    bool match;
  } cases[] = {
      {"1.19.4", "1.19.4", true}, {"1.19.4", "v1.19.4", true},  {"1.19.4", "1.19.4-rc.2", true},
      {"1.19.4", "1.19", false},  {"v1.19.4", "V1.19.4", true}, {"v1.19", "V1.19.4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred + " / " + c.tag);
    ModDbDetail d;
    // Release 1 has a URL but an unrelated tag, so a failed match falls back to 1 and a result of
    // 2 proves the match. The extra tag "x" shows that later tags are looked at too.
    d.releases = {rel(1, "u1", "1", {"other"}), rel(2, "u2", "2", {"x", c.tag})};
    EXPECT_EQ(picked(d, std::nullopt, false, c.preferred), c.match ? 2 : 1);
  }
}

TEST(VersionSatisfies, EveryRequirementIsAMinimum) {
  // Operators are stripped and the rest is read as a minimum, so 1.0.0 fails "<2.0.0" because it
  // is below 2.0.0. A missing part ranks lower: 1.2 fails "1.2.0", while 1.2.0 meets "1.2". Text
  // that is no version, such as "beta", has to be equal.
  const struct {
    std::string installed, requirement;
    bool ok;
  } cases[] = {
      {"1.2.0", ">=1.2.0", true},
      {"1.3.0", "^1.2.0", true},
      {"1.1.9", "1.2.0", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", true},
      {"1.0.0-rc.1", "1.0.0", false},
      {"v1.2.0", "1.2.0", true},
      {"", "1.0", false},
      {"", "", true},
      {"", "*", true},
      {"", "  Any ", true},
      {"beta", "beta", true},
      {"beta", "gamma", false},
      {"0.1", ">=", true},
      {"0.1", ">= *", true},
      {"1.0.0", ">=>=2.0.0", false},
      {"3.0.0", "~>=2.0.0", true},
      {"1.0.0", "<2.0.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed + " vs " + c.requirement);
    EXPECT_EQ(version_satisfies(c.installed, c.requirement), c.ok);
  }
}

TEST(BuiltinModId, NamesTheGameAndItsContentOnly) {
  // Case and surrounding blanks are ignored, but the whole id must match, as "gamex" shows below.
  for (const char* id : {" Game ", "ESSENTIALS", "survival", "creative"})
    EXPECT_TRUE(is_builtin_mod_id(id)) << id;
  for (const char* id : {"gamex", "survivalmod", ""}) EXPECT_FALSE(is_builtin_mod_id(id)) << id;
}

}  // namespace
}  // namespace hfm::install_plan
