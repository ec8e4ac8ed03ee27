/*
 * Runs the local-mod commands by name with JSON arguments, as registered in the command table, and
 * checks that the archive folders and the active profile's mod list change together. `Fixture`
 * writes the settings and profiles that the commands read back, each test adds its archives, and
 * the outcome is judged from the files on disk. The tests also pin the order of work: an
 * unreadable profile or unwritable configuration folder must stop a command before it touches an
 * archive, while a profile write that fails afterwards leaves the archive change in place and says
 * so.
 */
#include "commands/local_mods_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "foundation/fs/atomic_write_seams.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"
#include "zip_fixture.hpp"

namespace hfm::commands {
namespace {

namespace stdfs = std::filesystem;
using local_mods::testing::fresh_dir;
using local_mods::testing::make_zip;
using local_mods::testing::write_file;

// A plain struct and not a gtest fixture, because the looping tests build a new one per case. Each
// construction saves the settings and profiles again, undoing what the previous case did to them.
struct Fixture {
  stdfs::path config;
  stdfs::path data;
  CommandTable table;
  std::shared_ptr<AppHandle> handle = std::make_shared<AppHandle>(std::shared_ptr<AppState>(new_app_state()));

  explicit Fixture(std::optional<std::string> active) {
    // The commands receive just the handle, so the files must go into the configuration folder the
    // application itself resolves.
    config = settings::load_app_settings().value();
    data = fresh_dir("commands");
    settings::AppSettings s;
    s.data_path = data.string();
    s.active_profile_id = std::move(active);
    EXPECT_TRUE(settings::save_settings(config, s).ok());
    // "M" is upper case while the commands below send "m", which shows that ids are matched
    // without regard to case.
    EXPECT_TRUE(profiles::save_profiles(config, {{"default", "Default", true, {"Keep", "M"}, "Built-in", {}},
                                                 {"vanilla", "Vanilla", true, {}, "Built-in", {}}})
                    .ok());
    register_local_mods_commands(table);
  }
  // The lookup result is dereferenced without a check, so `name` must be a registered command.
  Outcome call(const std::string& name, const std::string& args) {
    Call c(name, std::optional<std::string>(args), handle);
    return table.find(name)->run(c);
  }
  // A load error comes back as a single "<...>" entry, so it shows up in a failed comparison and
  // cannot pass for an empty profile. An unknown profile id does give an empty list.
  std::vector<std::string> modids(const std::string& profile) {
    auto list = profiles::load_profiles(config, data);
    if (!list.ok()) return {"<" + list.error() + ">"};
    for (auto& p : list.value()) {
      if (p.id == profile) return p.enabled_modids;
    }
    return {};
  }
};

TEST(LocalModsCommands, ToggleAndDeleteKeepTheActiveProfileInLine) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::optional<std::string> active;
    std::string command, args;
    V default_after;
  };
  // Enabling "m" turns {"Keep", "M"} into {"Keep", "m"}: the old spelling is replaced, not kept
  // beside the new one. When the active profile is vanilla or unset, the default profile must stay
  // as it was.
  const Case cases[] = {
      {"enable",
       "default",
       "toggle_local_mod",
       R"({"filename":"m.zip","modid":"m","enable":true})",
       {"Keep", "m"}},
      {"disable an absent archive fails, profile untouched",
       "default",
       "toggle_local_mod",
       R"({"filename":"gone.zip","modid":"m","enable":false})",
       {"Keep", "M"}},
      {"delete an absent archive still syncs",
       "default",
       "delete_local_mod",
       R"({"filename":"gone.zip","modid":"m","enabled":true})",
       {"Keep"}},
      {"vanilla active: folders only",
       "vanilla",
       "toggle_local_mod",
       R"({"filename":"m.zip","modid":"m","enable":true})",
       {"Keep", "M"}},
      {"no active profile: folders only",
       std::nullopt,
       "delete_local_mod",
       R"({"filename":"m.zip","modid":"m","enabled":false})",
       {"Keep", "M"}},
  };
  for (const auto& c : cases) {
    Fixture f(c.active);
    write_file(f.data / "ModsDisabled" / "m.zip", make_zip({{"modinfo.json", R"({"modid":"m"})"}}));
    auto out = f.call(c.command, c.args);
    // An absent archive makes a toggle fail, but a delete still succeeds, since the file is gone
    // either way.
    const bool should_fail = c.args.find("gone.zip") != std::string::npos && c.command == "toggle_local_mod";
    EXPECT_EQ(out.ok(), !should_fail) << c.what << (out.ok() ? "" : ": " + out.error());
    if (out.ok()) {
      EXPECT_EQ(out.value(), "null") << c.what;
    }
    EXPECT_EQ(f.modids("default"), c.default_after) << c.what;
    EXPECT_TRUE(f.modids("vanilla").empty()) << c.what;
  }
}

TEST(LocalModsCommands, AnUnreadableProfileStopsTheChangeBeforeItHappens) {
  for (const char* command : {"toggle_local_mod", "delete_local_mod"}) {
    Fixture f("default");
    write_file(f.data / "ModsDisabled" / "m.zip", make_zip({{"modinfo.json", R"({"modid":"m"})"}}));
    // Has to come after the Fixture, whose constructor writes a valid profiles.json.
    write_file(f.config / "profiles.json", "{broken");
    // One argument string serves both commands: toggle reads `enable`, delete reads `enabled`, and
    // the surplus key does no harm.
    auto out = f.call(command, R"({"filename":"m.zip","modid":"m","enable":true,"enabled":false})");
    ASSERT_FALSE(out.ok()) << command;
    // `rfind(text, 0) == 0` is a starts-with test; the parser's own wording after the prefix is
    // left open.
    EXPECT_EQ(out.error().rfind("Failed to parse profiles.json: ", 0), 0u) << out.error();
    EXPECT_TRUE(stdfs::exists(f.data / "ModsDisabled" / "m.zip")) << command;
    EXPECT_FALSE(stdfs::exists(f.data / "Mods" / "m.zip")) << command;
  }
}

TEST(LocalModsCommands, AReadOnlyConfigFolderStopsTheChangeBeforeItHappens) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Fixture f("default");
  write_file(f.data / "ModsDisabled" / "m.zip", make_zip({{"modinfo.json", R"({"modid":"m"})"}}));
  stdfs::permissions(f.config, stdfs::perms::owner_write, stdfs::perm_options::remove);
  auto out = f.call("toggle_local_mod", R"({"filename":"m.zip","modid":"m","enable":true})");
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // folder read-only for later tests.
  stdfs::permissions(f.config, stdfs::perms::owner_write, stdfs::perm_options::add);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("Cannot write to the configuration folder ", 0), 0u) << out.error();
  EXPECT_TRUE(stdfs::exists(f.data / "ModsDisabled" / "m.zip"));
}

#ifdef HFM_TEST_SEAMS
TEST(LocalModsCommands, AFailedProfileWriteSaysTheArchiveChangeStands) {
  struct Case {
    const char* command;
    const char* args;
    const char* done;
  } const cases[] = {
      {"toggle_local_mod", R"({"filename":"m.zip","modid":"m","enable":true})", "Enabled m.zip"},
      {"delete_local_mod", R"({"filename":"m.zip","modid":"m","enabled":false})", "Deleted m.zip"},
  };
  for (const auto& c : cases) {
    Fixture f("default");
    write_file(f.data / "ModsDisabled" / "m.zip", make_zip({{"modinfo.json", R"({"modid":"m"})"}}));
    // Set after the Fixture and the archive are written, since their own writes must succeed, and
    // cleared right after the call so that the next case can save its files.
    fs::seams::set_atomic_write_faults({std::nullopt, EIO, 0});
    auto out = f.call(c.command, c.args);
    fs::seams::set_atomic_write_faults({});
    ASSERT_FALSE(out.ok()) << c.command;
    EXPECT_EQ(out.error().rfind(
                  std::string(c.done) + ", but failed to update the active profile: Failed to write", 0),
              0u)
        << out.error();
    // The archive has left ModsDisabled in both cases, moved by the toggle or removed by the
    // delete, and is not put back when the profile write fails.
    EXPECT_FALSE(stdfs::exists(f.data / "ModsDisabled" / "m.zip")) << c.command;
  }
}
#endif

TEST(LocalModsCommands, ListAndArguments) {
  Fixture f("default");
  write_file(f.data / "Mods" / "m.zip", make_zip({{"modinfo.json", R"({"modid":"m","name":"M"})"}}));
  auto listed = f.call("list_local_mods", "{}");
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Looks for a fragment, so the other keys of the entry are not tested here.
  EXPECT_NE(listed.value().find(R"("filename":"m.zip","modid":"m","name":"M")"), std::string::npos);

  // Leaves out `enable`, so the call must fail on its arguments.
  auto missing = f.call("toggle_local_mod", R"({"filename":"m.zip","modid":"m"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `enable` for command `toggle_local_mod`: command toggle_local_mod missing required "
            "key enable");
}

}  // namespace
}  // namespace hfm::commands
