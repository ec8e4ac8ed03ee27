#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "foundation/fs/atomic_write_seams.hpp"
#include "foundation/fs/temp_files.hpp"
#include "services/profiles/profile_fixture.hpp"
#include "support/crash_steps.hpp"

namespace hfm::profiles {
namespace {

namespace fs = std::filesystem;
using testing::profile;
using testing::read_file;
using Ops = testing::ProfilesTest;
using Names = std::set<std::string>;

TEST(ProfileIdSlug, KeepsAsciiLettersAndDigits) {
  const std::pair<const char*, const char*> cases[] = {{"My Pack", "my-pack"},
                                                       {"\xC3\x9C"
                                                        "ber Pack!",
                                                        "ber-pack"},
                                                       {"a  b", "a--b"},
                                                       {"!!!", "profile"},
                                                       {"", "profile"},
                                                       {"Mod2-X", "mod2-x"},
                                                       // One "-" per character, whatever its length in bytes.
                                                       {"a\xE2\x82\xAC\xF0\x9F\x98\x80z", "a--z"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(profile_id_slug(name), want) << name;
}

TEST_F(Ops, AddProfileMakesUniqueIdsAndAppends) {
  const std::pair<const char*, const char*> cases[] = {{"  My Pack \t", "my-pack"}, {"My Pack", "my-pack-2"},
                                                       {"my pack", "my-pack-3"},    {"Default", "default-2"},
                                                       {"!!!", "profile"},          {"?", "profile-2"}};
  for (const auto& [name, want] : cases) {
    auto p = add_profile(config_, std::nullopt, name, false);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.value().id, want);
  }
  auto list = stored();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[2].name, "My Pack");
  EXPECT_EQ(list[2].created_at, "Custom");
  EXPECT_FALSE(list[2].is_builtin);
  EXPECT_EQ(list.back().id, "profile-2");
}

TEST_F(Ops, AddProfileRefusesABlankNameBeforeReading) {
  auto p = add_profile(config_, std::nullopt, " \t\xE2\x80\x83", false);  // ends in an em space
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "Profile name cannot be empty");
  EXPECT_FALSE(fs::exists(profiles_file()));
}

TEST_F(Ops, AddProfileClonesTheEnabledModsOnlyWithADataFolder) {
  add_mod("a.zip", "alpha", true);
  add_mod("b.zip", "beta", false);
  auto cloned = add_profile(config_, data_, "Clone", true);
  ASSERT_TRUE(cloned.ok()) << cloned.error();
  EXPECT_EQ(cloned.value().enabled_modids, std::vector<std::string>{"alpha"});
  auto no_data = add_profile(config_, std::nullopt, "No data", true);
  ASSERT_TRUE(no_data.ok()) << no_data.error();
  EXPECT_TRUE(no_data.value().enabled_modids.empty());
  auto plain = add_profile(config_, data_, "Plain", false);
  EXPECT_TRUE(plain.value().enabled_modids.empty());
}

TEST_F(Ops, RemoveAndRename) {
  store({profile("default", {}, true), profile("vanilla", {}, true), profile("p", {}), profile("q", {}),
         profile("p", {})});
  for (const char* id : {"default", "vanilla"}) {
    auto r = remove_profile(config_, std::nullopt, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Built-in profiles cannot be deleted");
  }
  auto unknown = remove_profile(config_, std::nullopt, "nope");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown.value().size(), 5u);

  auto removed = remove_profile(config_, std::nullopt, "p");
  ASSERT_TRUE(removed.ok());
  ASSERT_EQ(removed.value().size(), 3u);  // every profile with the id goes
  EXPECT_EQ(removed.value()[2].id, "q");

  auto blank = rename_profile_entry(config_, std::nullopt, "q", "   ");
  EXPECT_EQ(blank.error(), "Profile name cannot be empty");
  auto missing = rename_profile_entry(config_, std::nullopt, "x", "New");
  EXPECT_EQ(missing.error(), "Profile 'x' not found");
  auto renamed = rename_profile_entry(config_, std::nullopt, "vanilla", "  Plain game ");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(stored_profile(stored(), "vanilla")->name, "Plain game");
}

TEST_F(Ops, SettingsAreReplacedWhole) {
  auto p = profile("p", {});
  p.settings.source_url = "https://example.invalid/pack";
  p.settings.pinned_mod_versions = {{"a", "1"}};
  store({p});
  auto given =
      json::decode_value<ProfileSettings>(json::json_value_from_str(R"({"notes":"n","maxRamMb":0})").value());
  ASSERT_TRUE(given.ok()) << given.error();
  auto list = set_profile_settings(config_, std::nullopt, "p", given.value());
  ASSERT_TRUE(list.ok()) << list.error();
  const ProfileSettings s = stored_profile(stored(), "p")->settings;
  EXPECT_EQ(s.notes, "n");
  EXPECT_EQ(s.max_ram_mb, 0u);
  EXPECT_FALSE(s.source_url);
  EXPECT_TRUE(s.pinned_mod_versions.empty());
  EXPECT_EQ(set_profile_settings(config_, std::nullopt, "P", {}).error(), "Profile 'P' not found");
}

TEST_F(Ops, ApplyMovesExactlyTheProfilesModsIntoMods) {
  add_mod("a.zip", "moda", false);
  add_mod("b.zip", "modb", true);
  add_mod("c.zip", "modc", true);
  store({profile("vanilla", {}, true), profile("p", {"ModA", "modc", "not-installed"})});

  auto applied = apply_profile(config_, data_, "p");
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(applied.value().id, "p");
  EXPECT_EQ(files_in(true), (Names{"a.zip", "c.zip"}));
  EXPECT_EQ(files_in(false), (Names{"b.zip"}));

  ASSERT_TRUE(apply_profile(config_, data_, "vanilla").ok());
  EXPECT_EQ(files_in(true), Names{});
  EXPECT_EQ(files_in(false), (Names{"a.zip", "b.zip", "c.zip"}));

  EXPECT_EQ(apply_profile(config_, data_, "nope").error(), "Profile 'nope' not found");
}

TEST_F(Ops, SwitchStopsAtTheFirstFailedMoveAndKeepsTheActiveProfile) {
  add_mod("a.zip", "a", false);
  add_mod("b.zip", "b", false);
  add_mod("c.zip", "c", false);
  // A folder where b.zip should go makes its move fail.
  fs::create_directories(archive("b.zip", true) / "inner");
  store({profile("default", {}, true), profile("p", {"a", "b", "c"})});
  write_settings("default");

  auto switched = switch_profile(config_, "p");
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error().rfind("Failed to move mod (", 0), 0u) << switched.error();
  EXPECT_TRUE(switched.error().ends_with(" (1 of 3 archives had already been moved)")) << switched.error();
  EXPECT_EQ(files_in(false), (Names{"b.zip", "c.zip"}));
  EXPECT_TRUE(fs::is_regular_file(archive("a.zip", true)));
  EXPECT_EQ(active_profile(), "default");

  fs::remove_all(archive("b.zip", true));
  auto again = switch_profile(config_, "p");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(files_in(true), (Names{"a.zip", "b.zip", "c.zip"}));
  EXPECT_EQ(active_profile(), "p");
}

TEST_F(Ops, SwitchAndSnapshotNeedADataFolder) {
  store({profile("p", {})});
  write_settings("p", /*with_data=*/false);
  EXPECT_EQ(switch_profile(config_, "p").error(), std::string(settings::kNotConfigured));
  EXPECT_EQ(snapshot_profile_versions(config_, "p").error(), std::string(settings::kNotConfigured));
}

TEST_F(Ops, SnapshotPinsListedVersionsOfTheProfilesMods) {
  add_mod("a.zip", "ModA", false, "1.2.0");
  add_mod("b.zip", "modb", true, "");
  add_mod("c.zip", "other", true, "9");
  auto p = profile("p", {"moda", "MODB", "gone"});
  p.settings.pinned_mod_versions = {{"gone", "0.1"}};
  store({p});
  write_settings("p");

  auto list = snapshot_profile_versions(config_, "p");
  ASSERT_TRUE(list.ok()) << list.error();
  const auto want = std::map<std::string, std::string>{{"ModA", "1.2.0"}, {"modb", ""}};
  EXPECT_EQ(stored_profile(stored(), "p")->settings.pinned_mod_versions, want);
  EXPECT_EQ(snapshot_profile_versions(config_, "x").error(), "Profile 'x' not found");
}

TEST_F(Ops, DeletingTheActiveProfileFallsBackToDefault) {
  add_mod("a.zip", "moda", false);
  add_mod("b.zip", "modb", true);
  store({profile("default", {"moda"}, true), profile("p", {"modb"}), profile("q", {})});
  write_settings("p");

  auto other = delete_profile(config_, "q");  // not active: settings and folders untouched
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(active_profile(), "p");
  EXPECT_EQ(files_in(true), Names{"b.zip"});

  auto list = delete_profile(config_, "p");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value().size(), 1u);
  EXPECT_EQ(active_profile(), "default");
  EXPECT_EQ(files_in(true), Names{"a.zip"});
}

TEST_F(Ops, DeletingTheActiveProfileSucceedsWithoutADefaultProfile) {
  add_mod("b.zip", "modb", true);
  store({profile("p", {"modb"})});
  write_settings("p");
  auto list = delete_profile(config_, "p");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_TRUE(list.value().empty());
  EXPECT_EQ(active_profile(), "default");
  EXPECT_EQ(files_in(true), Names{"b.zip"});
}

TEST_F(Ops, SwitchAndDeleteStoreOnlyTheActiveProfile) {
  store({profile("default", {}, true), profile("p", {})});
  write_settings("default");  // no githubRepo: loading fills in the built-in one
  const auto stored_settings = [&] {
    auto s = settings::app_settings_from_json(read_file(config_ / "settings.json"));
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? s.value() : settings::AppSettings{};
  };
  settings::AppSettings want = stored_settings();

  ASSERT_TRUE(switch_profile(config_, "p").ok());
  want.active_profile_id = "p";
  EXPECT_EQ(stored_settings(), want);

  ASSERT_TRUE(delete_profile(config_, "p").ok());
  want.active_profile_id = "default";
  EXPECT_EQ(stored_settings(), want);
}

TEST_F(Ops, AReadOnlyConfigFolderStopsASwitchBeforeAnyMove) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  add_mod("a.zip", "a", false);
  store({profile("default", {}, true), profile("p", {"a"})});
  write_settings("default");
  fs::permissions(config_, fs::perms::owner_write, fs::perm_options::remove);
  auto switched = switch_profile(config_, "p");
  auto deleted = delete_profile(config_, "p");
  fs::permissions(config_, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error().rfind("Cannot write to the configuration folder ", 0), 0u) << switched.error();
  EXPECT_TRUE(fs::exists(archive("a.zip", false)));
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(stored().size(), 2u);
}

#ifdef HFM_TEST_SEAMS
TEST_F(Ops, ASwitchWhoseSettingsCannotBeWrittenSaysTheModsMoved) {
  add_mod("a.zip", "a", false);
  store({profile("default", {}, true), profile("p", {"a"})});
  write_settings("default");
  // The first write is the switch's journal; the second, the settings.
  hfm::fs::seams::set_atomic_write_faults({std::nullopt, EIO, 0, 0, 1});
  auto switched = switch_profile(config_, "p");
  hfm::fs::seams::set_atomic_write_faults({});
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(
      switched.error().rfind("Moved the mods of profile 'p', but failed to make it the active profile: ", 0),
      0u)
      << switched.error();
  EXPECT_TRUE(fs::exists(archive("a.zip", true)));
  EXPECT_EQ(active_profile(), "default");
}

TEST_F(Ops, ASwitchKilledAtAnyStepIsFinishedAtTheNextStart) {
  for (const char* id : {"a", "b", "c"}) add_mod(std::string(id) + ".zip", id, true);
  for (const char* id : {"d", "e", "f"}) add_mod(std::string(id) + ".zip", id, false);
  store({profile("default", {"a", "b", "c"}, true), profile("p", {"d", "e", "f"})});
  write_settings("default");
  const fs::path start = root_.string() + "-start";
  fs::remove_all(start);
  fs::copy(root_, start, fs::copy_options::recursive);

  const auto runs = hfm::testing::kill_at_every_step(
      root_, start, [&] { return switch_profile(config_, "p").ok(); },
      [&] {
        EXPECT_TRUE(finish_interrupted_profile_change(config_).ok());
        for (const fs::path& dir : {config_, data_ / "Mods", data_ / "ModsDisabled"})
          hfm::fs::remove_leftover_temp_files(dir);
      });
  EXPECT_EQ(files_in(true), (Names{"d.zip", "e.zip", "f.zip"}));
  EXPECT_EQ(active_profile(), "p");
  // The journal, six moves, the active profile and the journal's removal.
  ASSERT_EQ(runs.killed.size(), 9u);
  // The journal is written first: from then on a kill is finished at the next start.
  for (std::size_t i = 0; i < runs.killed.size(); ++i)
    EXPECT_TRUE(runs.killed[i] == runs.finished) << "killed after step " << i + 1;
}
#endif

TEST_F(Ops, CommandsTakeTheDataFolderFromTheSettings) {
  add_mod("a.zip", "alpha", true);
  write_settings("default");
  auto list = list_profiles(config_);  // first load: "default" from the data folder
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value()[0].enabled_modids, std::vector<std::string>{"alpha"});
  auto cloned = create_profile(config_, "Mine", true);
  ASSERT_TRUE(cloned.ok()) << cloned.error();
  EXPECT_EQ(cloned.value().enabled_modids, std::vector<std::string>{"alpha"});
}

// Syncs from download workers and profile commands overlap; none may lose another's
// change to profiles.json, and the switches' moves must not interleave.
TEST_F(Ops, ConcurrentSyncsAndCommandsLoseNoUpdate) {
  add_mod("a.zip", "moda", true);
  add_mod("b.zip", "modb", false);
  store({profile("default", {}, true), profile("s", {"moda"}), profile("t", {"modb"})});
  write_settings("default");

  constexpr int kSyncThreads = 6, kSyncsEach = 8, kCreates = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kSyncThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSyncsEach; ++i) {
        const std::string id = "m" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(sync_active_profile_mod(config_, data_, std::string("default"), id, true).ok());
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kCreates; ++i) EXPECT_TRUE(create_profile(config_, "Made", false).ok());
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(switch_profile(config_, i % 2 ? "s" : "t").ok());
      ProfileSettings s;
      s.notes = std::to_string(i);
      EXPECT_TRUE(update_profile_settings(config_, "s", s).ok());
    }
  });
  for (auto& th : threads) th.join();

  auto list = stored();
  ASSERT_EQ(list.size(), 3u + kCreates);
  EXPECT_EQ(stored_profile(list, "default")->enabled_modids.size(),
            static_cast<std::size_t>(kSyncThreads * kSyncsEach));
  EXPECT_EQ(stored_profile(list, "s")->settings.notes, "3");
  EXPECT_EQ(active_profile(), "s");
  EXPECT_EQ(files_in(true), Names{"a.zip"});
  EXPECT_EQ(files_in(false), Names{"b.zip"});
}

}  // namespace
}  // namespace hfm::profiles
