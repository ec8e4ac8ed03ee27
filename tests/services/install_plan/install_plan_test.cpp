/*
 * Resolves install plans against an in-memory mod catalogue and mod archives written to a
 * directory on disk. Most tests fill `db_.mods`, drop archives under `data_` and call `plan()`,
 * which passes the resolver two callbacks made by `FakeDb::sources()`: one answers with a mod's
 * detail, the other with the modinfo of a release's archive. The URL built from a mod's id links
 * the two, since the second callback has nothing else to find the mod by. Both log their calls, so
 * a test can also check how much was looked up. The last test instead takes the data path and game
 * version from saved settings and profile files.
 */
#include "services/install_plan/install_plan.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/zip/writer.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"
#include "support/files.hpp"
#include "support/zip_fixture.hpp"

namespace hfm::install_plan {
namespace {

namespace stdfs = std::filesystem;
using moddb::ModDbDetail;
using moddb::ModDbRelease;
using moddb::RemoteModInfo;
using Deps = std::map<std::string, std::string>;

// A fake mod database: mods by id, each with one release whose archive declares `deps`.
struct FakeDb {
  // The tests fill this by position, so the field order matters: `{"No File", "1.0", {}, false}`
  // turns off `downloadable` and leaves `inspectable` true.
  struct Mod {
    std::string name;
    std::string version = "1.0.0";
    Deps deps;
    // When false the mod is still found and its release still has a file name, but `mainfile`
    // stays unset.
    bool downloadable = true;
    // When false the archive's URL is known but reading its modinfo returns an error.
    bool inspectable = true;
  };
  // Both callbacks compare these ids exactly, case included, so any folding of case or blanks seen
  // in a plan comes from the resolver.
  std::map<std::string, Mod> mods;
  // Ids in call order, logged before the lookup, so ids missing from `mods` are counted too.
  std::vector<std::string> detail_calls;
  std::vector<std::string> inspected;

  // The callbacks capture `this` and read `mods` when called. The FakeDb must therefore stay in
  // place while the sources are in use, and mods added after this call are still seen.
  PlanSources sources() {
    PlanSources s;
    s.load_detail = [this](std::string_view id) -> Result<ModDbDetail> {
      detail_calls.emplace_back(id);
      auto it = mods.find(std::string(id));
      if (it == mods.end()) return err("Mod '" + std::string(id) + "' not found on Mod DB");
      ModDbDetail d;
      d.name = it->second.name;
      ModDbRelease r;
      r.releaseid = 1;
      if (it->second.downloadable) r.mainfile = "https://cdn.hollowfen.net/" + it->first + ".zip";
      r.filename = it->first + "-" + it->second.version + ".zip";
      r.modversion = it->second.version;
      d.releases.push_back(r);
      return d;
    };
    s.inspect = [this](const ModDbRelease& r) -> Result<RemoteModInfo> {
      // A release without a URL becomes an empty string, which equals none of the rebuilt URLs and
      // ends in the "unknown archive" error.
      const std::string url = r.mainfile.value_or("");
      inspected.push_back(url);
      for (auto& [id, mod] : mods) {
        if (url == "https://cdn.hollowfen.net/" + id + ".zip") {
          if (!mod.inspectable) return err("Failed range request");
          return RemoteModInfo{id, mod.version, mod.deps};
        }
      }
      return err("unknown archive");
    };
    return s;
  }
};

// Deletes whatever an earlier test left under the same name, so directories needed at the same
// time must have different names, as "config" and "cmd-data" do below.
stdfs::path fresh_dir(const std::string& name) {
  const char* home = std::getenv("HOME");
  auto base = stdfs::path(home ? home : "/tmp") / ("plan-" + name);
  stdfs::remove_all(base);
  stdfs::create_directories(base);
  return base;
}

// Dependency names and ranges are JSON-encoded, but `id` and `version` are pasted in as they are
// and must not need escaping. The mod's name becomes the id plus " Name", which is where
// "disabledok Name" in a later expectation comes from.
std::string modinfo_json(const std::string& id, const std::string& version, const Deps& deps) {
  std::string d;
  for (auto& [k, v] : deps)
    d += (d.empty() ? "" : ",") + json::encode_compact(k) + ":" + json::encode_compact(v);
  return R"({"modid":")" + id + R"(","name":")" + id + R"( Name","version":")" + version +
         R"(","dependencies":{)" + d + "}}";
}

// The folder alone marks a copy as enabled or disabled; the archive is the same either way.
void install(const stdfs::path& data, bool enabled, const std::string& file, const std::string& modinfo) {
  hfm::testing::write_file(data / (enabled ? "Mods" : "ModsDisabled") / file,
                           hfm::testing::modinfo_zip(modinfo));
}

// The URL has to match the "primary" key of the fake database, or inspecting the release fails.
// Without `modidstr`, the id has to come from the archive's modinfo.
ModDbRelease primary_release(std::optional<std::string> modidstr = std::nullopt) {
  ModDbRelease r;
  r.releaseid = 9;
  r.mainfile = "https://cdn.hollowfen.net/primary.zip";
  r.filename = "primary-2.0.0.zip";
  r.modversion = "2.0.0";
  r.modidstr = std::move(modidstr);
  return r;
}

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fresh_dir("data");
    db_.mods["primary"] = {"Primary", "2.0.0", {}};
  }
  // The default id "1234" differs on purpose from the archive's own id "primary", so tests can
  // tell which of the two ended up in the plan. The closing nullopt means no preferred game
  // version.
  Result<InstallPlan> plan(const ModDbRelease& release = primary_release(), std::string modid = "1234") {
    return resolve_install_plan(db_.sources(), release, modid, "Primary Mod", data_, std::nullopt);
  }
  // Compares ids exactly and returns a pointer into `p.dependencies`, valid while that plan is
  // alive and unchanged; nullptr means no such row.
  const DependencyStatus* row(const InstallPlan& p, const std::string& modid) {
    for (const auto& r : p.dependencies) {
      if (r.modid == modid) return &r;
    }
    return nullptr;
  }
  stdfs::path data_;
  FakeDb db_;
};

TEST_F(PlanTest, ReleaseWithoutUrlOrFileNameFailsBeforeReadingAnything) {
  ModDbRelease r = primary_release();
  r.mainfile.reset();
  r.filename.reset();
  EXPECT_EQ(plan(r).error(), "Selected release has no download URL");
  // An empty URL passes the URL check, which lets the missing file name surface as the next error.
  r.mainfile = "";
  EXPECT_EQ(plan(r).error(), "Selected release has no filename");
  EXPECT_TRUE(db_.inspected.empty());
}

TEST_F(PlanTest, StatusOfEachDependency) {
  // Each id leads to a different outcome. "Survival " has a trailing blank and is still taken as
  // built in, then appears trimmed among the game requirements.
  db_.mods["primary"].deps = {{"enabledok", ">=1.0"}, {"disabledok", "1.0"}, {"outdated", "2.0"},
                              {"fresh", "*"},         {"gone", "1"},         {"nofile", ""},
                              {"game", "1.20"},       {"Survival ", ">=1"}};
  db_.mods["outdated"] = {"Outdated Mod", "2.1.0", {}};
  db_.mods["fresh"] = {"Fresh Mod", "3.0.0", {}};
  db_.mods["nofile"] = {"No File", "1.0", {}, false};
  install(data_, true, "enabledok.zip", modinfo_json("enabledok", "1.5", {{"hidden", "1"}}));
  // Unlike an enabled copy, a disabled one has its needs followed: it becomes a second requirer of
  // "fresh", and its "game" 9 loses to the primary's 1.20.
  install(data_, false, "disabledok.zip", modinfo_json("disabledok", "1.0", {{"fresh", "1"}, {"game", "9"}}));
  install(data_, true, "outdated-1.0.zip", modinfo_json("outdated", "1.0", {}));
  auto p = plan();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->primary_modid, "primary");  // from the remote modinfo
  EXPECT_EQ(p->primary_replace_old_filename, std::nullopt);
  EXPECT_EQ(p->game_requirements, (Deps{{"game", "1.20"}, {"Survival", ">=1"}}));  // the primary's wins

  const DependencyStatus* enabled = row(*p, "enabledok");
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(enabled->status, "installed");
  EXPECT_EQ(enabled->installed_filename, "enabledok.zip");
  EXPECT_EQ(enabled->resolved_version, "1.5");
  EXPECT_EQ(row(*p, "hidden"), nullptr);  // an enabled copy's needs are not followed

  const DependencyStatus* disabled = row(*p, "disabledok");
  ASSERT_NE(disabled, nullptr);
  EXPECT_EQ(disabled->status, "disabled");
  const DependencyStatus* fresh = row(*p, "fresh");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->required_by, (std::vector<std::string>{"Primary Mod", "disabledok Name"}));
  EXPECT_EQ(fresh->version_requirement, "*");  // the first requirement stays

  const DependencyStatus* outdated = row(*p, "outdated");
  ASSERT_NE(outdated, nullptr);
  // Installed 1.0 is below the required 2.0, so the row offers release 2.1.0 and still carries the
  // old version and file name, which the new archive replaces.
  EXPECT_EQ(*outdated, (DependencyStatus{"outdated",
                                         "Outdated Mod",
                                         "2.0",
                                         "download",
                                         "1.0",
                                         "outdated-1.0.zip",
                                         "2.1.0",
                                         "https://cdn.hollowfen.net/outdated.zip",
                                         "outdated-2.1.0.zip",
                                         "outdated-1.0.zip",
                                         {"Primary Mod"}}));

  const DependencyStatus* gone = row(*p, "gone");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->status, "missing");
  // With no detail to read a name from, the id stands in for it.
  EXPECT_EQ(gone->name, "gone");
  EXPECT_EQ(row(*p, "nofile")->name, "No File");
  EXPECT_EQ(p->unresolved_warnings,
            (std::vector<std::string>{"Could not find dependency 'gone' on Hollowfen Mod DB",
                                      "Dependency 'No File' has no downloadable release on Mod DB"}));
  // Eight dependencies are declared; "game" and "Survival " drop out, and "fresh", asked for
  // twice, counts once.
  EXPECT_EQ(p->dependencies.size(), 6u);  // the built-in ids make no rows
}

TEST_F(PlanTest, UninspectablePrimaryGivesAnEmptyPlan) {
  // A failed read of the primary's archive is not an error of the plan. Its dependency "a" simply
  // stays unknown, so there is neither a row nor a warning for it.
  db_.mods["primary"].inspectable = false;
  db_.mods["primary"].deps = {{"a", "1"}};
  install(data_, false, "old-primary.zip", modinfo_json("PRIMARY", "1.0", {}));
  auto p = plan(primary_release(" primary"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->primary_modid, " primary");  // modidstr untrimmed
  EXPECT_TRUE(p->dependencies.empty());
  EXPECT_TRUE(p->game_requirements.empty());
  EXPECT_TRUE(p->unresolved_warnings.empty());

  // A copy under the primary's id is replaced, matched ignoring ASCII case.
  auto q = plan(primary_release("primary"));
  ASSERT_TRUE(q.ok());
  // The archive declares "PRIMARY" and lies in ModsDisabled, so the search for an old copy covers
  // disabled mods as well.
  EXPECT_EQ(q->primary_replace_old_filename, "old-primary.zip");
}

TEST_F(PlanTest, OneRowPerIdIgnoringCaseAndBlanksAndNoneForThePrimary) {
  // The first two are one id once trimmed and case-folded. "PRIMARY" matches the id in the archive
  // and "1234" the id passed by the caller, so both mean the primary itself.
  db_.mods["primary"].deps = {{"Shared", "1"}, {" shared ", "2"}, {"PRIMARY", "1"}, {"1234", "1"}, {"b", ""}};
  db_.mods["Shared"] = {"Shared Lib", "1.0", {}};
  // "b" also needs itself, which must not add another row.
  db_.mods["b"] = {"B Mod", "1.0", {{"SHARED", "3"}, {"b", ""}}};
  auto p = plan();
  ASSERT_TRUE(p.ok()) << p.error();
  ASSERT_EQ(p->dependencies.size(), 2u);
  // Picks the row by name, so the test does not depend on which of the two comes first. "Primary
  // Mod" is expected once as a requirer although it asked under two spellings.
  const auto& shared = p->dependencies[0].name == "Shared Lib" ? p->dependencies[0] : p->dependencies[1];
  EXPECT_EQ(shared.required_by, (std::vector<std::string>{"Primary Mod", "B Mod"}));
}

TEST_F(PlanTest, CyclesEndAndDepthStopsAtSixLevels) {
  // primary -> c1 -> c2 -> ... -> c7, and c3 -> c1 (a cycle).
  db_.mods["primary"].deps = {{"c1", ""}};
  // c7 is in the database and c6 asks for it, so its absence from the rows shows the depth limit
  // at work rather than a failed lookup.
  for (int i = 1; i <= 7; ++i) {
    Deps deps;
    if (i < 7) deps["c" + std::to_string(i + 1)] = "";
    if (i == 3) deps["c1"] = "";
    db_.mods["c" + std::to_string(i)] = {"C" + std::to_string(i), "1.0", deps};
  }
  auto p = plan();
  ASSERT_TRUE(p.ok()) << p.error();
  std::vector<std::string> ids;
  for (const auto& r : p->dependencies) ids.push_back(r.modid);
  // There is one new id per level, which makes the row order predictable.
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "c6"}));
  // The edge back from c3 only adds a requirer to the existing c1 row; it does not start the walk
  // again.
  EXPECT_EQ(row(*p, "c1")->required_by, (std::vector<std::string>{"Primary Mod", "C3"}));
  EXPECT_TRUE(p->unresolved_warnings.empty());
}

TEST_F(PlanTest, StopsAfterFortyRows) {
  for (int i = 0; i < 41; ++i) {
    // Pads to two digits, giving d00 to d40: 41 ids, one more than the limit.
    const std::string id = (i < 10 ? "d0" : "d") + std::to_string(i);
    db_.mods["primary"].deps[id] = "";
    db_.mods[id] = {id, "1.0", {}};
  }
  auto p = plan();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->dependencies.size(), 40u);
  ASSERT_FALSE(p->unresolved_warnings.empty());
  EXPECT_EQ(p->unresolved_warnings.back(), "Stopped resolving dependencies after 40 items");
  // The limit also stops the lookups: no detail is requested for the 41st id.
  EXPECT_EQ(db_.detail_calls.size(), 40u);
}

TEST(PlanCommand, PrefersTheActiveProfilesGameVersion) {
  const stdfs::path config = fresh_dir("config"), data = fresh_dir("cmd-data");
  settings::AppSettings s;
  s.data_path = data.string();
  s.active_profile_id = "p";
  s.preferred_game_version = "1.18";
  ASSERT_TRUE(settings::save_settings(config, s).ok());
  profiles::ModProfile p;
  p.id = p.name = "p";
  // Conflicts with the 1.18 in the settings, so the chosen release shows which of the two was
  // used.
  p.settings.game_version = "1.20";
  ASSERT_TRUE(profiles::save_profiles(config, {p}).ok());

  std::optional<std::string> seen;
  PlanSources sources;
  sources.inspect = [](const ModDbRelease&) -> Result<RemoteModInfo> {
    return RemoteModInfo{"x", "1", {{"dep", ""}}};
  };
  sources.load_detail = [](std::string_view) -> Result<ModDbDetail> {
    ModDbDetail d;
    d.name = "Dep";
    // The 1.18 release comes first, so both the settings' version and a plain first-downloadable
    // choice would give "u-118". Getting "u-120" needs the profile's version.
    d.releases = {ModDbRelease{1, "u-118", "a.zip", {}, {}, {"1.18"}, {}, {}, {}, {}},
                  ModDbRelease{2, "u-120", "b.zip", {}, {}, {"1.20"}, {}, {}, {}, {}}};
    return d;
  };
  auto plan = resolve_mod_install_plan(config, sources, primary_release(), "x", "X");
  ASSERT_TRUE(plan.ok()) << plan.error();
  ASSERT_EQ(plan->dependencies.size(), 1u);
  EXPECT_EQ(plan->dependencies[0].download_url, "u-120");

  // With no data path saved, the command has to fail instead of returning a plan.
  s.data_path.reset();
  ASSERT_TRUE(settings::save_settings(config, s).ok());
  auto none = resolve_mod_install_plan(config, sources, primary_release(), "x", "X");
  ASSERT_FALSE(none.ok());
}

}  // namespace
}  // namespace hfm::install_plan
