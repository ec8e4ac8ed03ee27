/*
 * Runs move_local_mod and remove_local_mod_file on real temporary folders and compares the files
 * left behind with the expected ones. A table row gives the starting Place, which lay_out writes
 * under Mods and ModsDisabled; after one operation observe reads both locations back, so source
 * and destination are checked together. The copy path taken when a rename fails is reached through
 * injected faults and is built only with HFM_TEST_SEAMS.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "services/local_mods/local_mods.hpp"
#include "services/local_mods/move_seams.hpp"
#include "zip_fixture.hpp"

namespace hfm::local_mods {
namespace {

namespace stdfs = std::filesystem;
using testing::fresh_dir;
using testing::read_file;
using testing::write_file;

// Where a file "m.zip" lies before and after an operation: absent, or its content.
struct Place {
  // No value means that the file is absent, which differs from an empty string, a file of zero
  // bytes.
  std::optional<std::string> mods;
  std::optional<std::string> disabled;
};

// The folder flags are separate from the contents so that a row can ask for an empty folder or for
// none at all.
void lay_out(const stdfs::path& data, const Place& p, bool mods_dir_exists, bool disabled_dir_exists) {
  if (mods_dir_exists) stdfs::create_directories(data / "Mods");
  if (disabled_dir_exists) stdfs::create_directories(data / "ModsDisabled");
  if (p.mods) write_file(data / "Mods" / "m.zip", *p.mods);
  if (p.disabled) write_file(data / "ModsDisabled" / "m.zip", *p.disabled);
}

Place observe(const stdfs::path& data) {
  Place p;
  if (stdfs::exists(data / "Mods" / "m.zip")) p.mods = read_file(data / "Mods" / "m.zip");
  if (stdfs::exists(data / "ModsDisabled" / "m.zip")) p.disabled = read_file(data / "ModsDisabled" / "m.zip");
  return p;
}

TEST(MoveLocalMod, Table) {
  struct Case {
    const char* what;
    Place before;
    bool mods_dir, disabled_dir;
    // True moves from ModsDisabled to Mods, false the other way; the "not found" messages name the
    // source folder of that direction.
    bool enable;
    std::string error;  // empty: success; "@" stands for the data folder
    Place after;
  };
  // An archive already at its destination counts as success when the source is absent, while
  // absence from both folders is an error. With copies in both, the one being moved wins: "old" in
  // Mods gives way to "new".
  const Case cases[] = {
      {"enable", {{}, "new"}, false, true, true, "", {"new", {}}},
      {"disable", {"new", {}}, true, false, false, "", {{}, "new"}},
      {"already enabled", {"old", {}}, true, true, true, "", {"old", {}}},
      {"in both folders: the disabled copy replaces", {"old", "new"}, true, true, true, "", {"new", {}}},
      {"in neither folder", {}, true, true, false, "Mod file not found: @/Mods/m.zip", {}},
      {"no folders at all", {}, false, false, true, "Mod file not found: @/ModsDisabled/m.zip", {}},
  };
  for (const auto& c : cases) {
    const auto data = fresh_dir("move");
    lay_out(data, c.before, c.mods_dir, c.disabled_dir);
    auto st = move_local_mod(data, "m.zip", c.enable);
    std::string want = c.error;
    // The data folder is known only at run time, so its path goes in here; a row without "@" is
    // compared as written.
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, data.string());
    EXPECT_EQ(st.ok() ? "" : st.error(), want) << c.what;
    const Place now = observe(data);
    EXPECT_EQ(now.mods, c.after.mods) << c.what;
    EXPECT_EQ(now.disabled, c.after.disabled) << c.what;
  }
}

TEST(MoveLocalMod, RefusesBadNamesAndLinks) {
  const auto data = fresh_dir("bad");
  lay_out(data, {{}, "x"}, true, true);
  for (const char* name : {"../m.zip", "sub/m.zip", "m.txt", "CON.zip", ""}) {
    // Removing an absent file succeeds, as the "already gone" row of the removal table shows, so a
    // failure for a name such as "m.txt" means that the name itself was refused.
    EXPECT_FALSE(move_local_mod(data, name, true).ok()) << name;
    EXPECT_FALSE(remove_local_mod_file(data, name, false).ok()) << name;
  }
  EXPECT_EQ(observe(data).disabled, "x");

  const auto outside = data / "outside.zip";
  write_file(outside, "o");
  stdfs::create_symlink(outside, data / "ModsDisabled" / "l.zip");
  EXPECT_FALSE(move_local_mod(data, "l.zip", true).ok());
  EXPECT_FALSE(remove_local_mod_file(data, "l.zip", false).ok());
  EXPECT_TRUE(stdfs::exists(outside));
  // exists() follows links and the target is still there, so a link moved into Mods would be
  // noticed too.
  EXPECT_FALSE(stdfs::exists(data / "Mods" / "l.zip"));
}

#ifdef HFM_TEST_SEAMS
// When the rename cannot be used, the archive is copied; a failed copy changes nothing.
TEST(MoveLocalMod, CopyFallback) {
  struct Case {
    const char* what;
    // The rows give an errno for the rename, the byte count at which the copy fails (-1 where it
    // completes) and an errno for removing the source (0 for none).
    seams::MoveFaults faults;
    // Compared in full, so a row must hold the complete message.
    std::string error_prefix;
    Place after;
  };
  // Longer than the 70000 bytes at which one row breaks off, so that failure comes with part of
  // the data already copied.
  const std::string big(200000, 'n');
  const Case cases[] = {
      {"copied across devices", {EXDEV, -1, 0}, "", {big, {}}},
      {"copy fails part-way",
       {EXDEV, 70000, 0},
       "Failed to move mod (Invalid cross-device link); copy failed: Input/output error",
       {"old", big}},
      {"source cannot be removed",
       {EXDEV, -1, EACCES},
       "Copied mod but failed to remove original: Permission denied",
       {big, big}},
  };
  for (const auto& c : cases) {
    const auto data = fresh_dir("copy");
    lay_out(data, {"old", big}, true, true);
    seams::set_move_faults(c.faults);
    auto st = move_local_mod(data, "m.zip", true);
    // Cleared straight after the call, so that the faults reach neither the checks nor the next
    // row.
    seams::set_move_faults({});
    EXPECT_EQ(st.ok() ? "" : st.error(), c.error_prefix) << c.what;
    const Place now = observe(data);
    EXPECT_EQ(now.mods, c.after.mods) << c.what;
    EXPECT_EQ(now.disabled, c.after.disabled) << c.what;
    // Mods starts with one archive, which is either kept or replaced, so a count of 2 would mean a
    // leftover partial copy.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(data / "Mods")) ++files;
    EXPECT_EQ(files, 1u) << c.what << ": no temporary file stays behind";
  }
}

#endif

TEST(RemoveLocalModFile, Table) {
  struct Case {
    const char* what;
    Place before;
    bool mods_dir, disabled_dir;
    // Picks the folder to delete from: Mods when true, ModsDisabled when false. A copy in the
    // other folder must survive.
    bool enabled;
    Place after;
  };
  const Case cases[] = {
      {"enabled archive", {"a", "b"}, true, true, true, {{}, "b"}},
      {"disabled archive", {"a", "b"}, true, true, false, {"a", {}}},
      {"already gone", {{}, "b"}, true, true, true, {{}, "b"}},
      {"folder missing", {}, false, false, false, {}},
  };
  for (const auto& c : cases) {
    const auto data = fresh_dir("remove");
    lay_out(data, c.before, c.mods_dir, c.disabled_dir);
    auto st = remove_local_mod_file(data, "m.zip", c.enabled);
    // gtest evaluates the streamed text only on failure, so error() is not called on a success.
    EXPECT_TRUE(st.ok()) << c.what << ": " << st.error();
    const Place now = observe(data);
    EXPECT_EQ(now.mods, c.after.mods) << c.what;
    EXPECT_EQ(now.disabled, c.after.disabled) << c.what;
  }
}

TEST(RemoveLocalModFile, DeletesOnlyAFile) {
  const auto data = fresh_dir("remove-folder");
  // An empty folder is the telling case: std::filesystem::remove would delete it, whereas a
  // file-only removal reports "Is a directory".
  stdfs::create_directories(data / "Mods" / "empty.zip");
  auto st = remove_local_mod_file(data, "empty.zip", true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to delete " + (data / "Mods" / "empty.zip").string() + ": Is a directory");
  EXPECT_TRUE(stdfs::is_directory(data / "Mods" / "empty.zip"));
}

}  // namespace
}  // namespace hfm::local_mods
