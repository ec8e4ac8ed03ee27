/*
 * Checks how temporary files are named, recognised and cleaned up. A name carries the process id
 * of its writer, temp_file_owner reads that id back, and a sweep deletes a file only if that
 * process has ended. WriteFolderNote records in a list file the folders that writes are using, so
 * that a later sweep can find leftovers there as well.
 */
#include "foundation/fs/temp_files.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/temp_dir.hpp"

namespace hfm::fs {
namespace {

namespace stdfs = std::filesystem;

using test::ended_pid;

// An accepted name is a dot, a non-empty target name, the process id, 16 lower-case hex digits,
// and .tmp or .part. The first case is a round trip: the name built for a full path must give back
// our own process id.
TEST(TempFiles, OwnerOfTheNamesWeWrite) {
  const std::string hex = "0123456789abcdef";
  struct Case {
    std::string name;
    std::optional<long> owner;
  } const cases[] = {
      {temp_file_name("/d/settings.json", hex), ::getpid()},
      {".mod.zip.42." + hex + ".part", 42},
      {".a.b.7." + hex + ".tmp", 7},
      {"mod.zip.42." + hex + ".part", std::nullopt},       // not hidden
      {".mod.zip.42." + hex + ".zip", std::nullopt},       // another extension
      {".mod.zip.42.0123456789ABCDEF.tmp", std::nullopt},  // upper-case digits
      {".mod.zip.42.0123456789abcde.tmp", std::nullopt},   // 15 digits
      {"..42." + hex + ".tmp", std::nullopt},              // no name
      {".mod.zip.x42." + hex + ".tmp", std::nullopt},      // pid not a number
      {".mod.zip.042." + hex + ".tmp", std::nullopt},      // leading zero
      {".mod.zip." + hex + ".tmp", std::nullopt},          // no pid
      {"settings.json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_file_owner(c.name), c.owner) << c.name;
}

TEST(TempFiles, RemovesOnlyLeftoversOfEndedProcesses) {
  test::TempDir dir;
  const auto& root = dir.path();
  const std::string hex = "00112233445566ff";
  // The child has been waited for, so its id no longer belongs to a running process and its files
  // count as leftovers.
  const std::string dead = std::to_string(ended_pid());
  const std::string gone = ".mod.zip." + dead + "." + hex + ".part";
  const std::string mine = ".mod.zip." + std::to_string(::getpid()) + "." + hex + ".part";
  const std::string init = ".a.json.1." + hex + ".tmp";  // a running process
  stdfs::create_directories(root / "sub" / "deeper");
  stdfs::create_directories(root / "folder" / gone);  // a folder is never removed
  test::TempDir outside;
  stdfs::create_directory_symlink(outside.path(), root / "link");  // never followed
  // The same leftover name lies behind the link, so a sweep that followed links would delete it
  // and fail the check below.
  test::write_text(outside.path() / gone, "x");
  for (const auto& name : {gone, mine, init, std::string("mod.zip")}) test::write_text(root / name, "x");
  for (const char* sub : {"sub", "sub/deeper"}) test::write_text(root / sub / gone, "x");

  // Depth 1 covers the root and its direct subfolders. That gives two removals, root/gone and
  // sub/gone, while sub/deeper lies one level too deep.
  EXPECT_EQ(remove_leftover_temp_files(root, 1), 2u);
  EXPECT_FALSE(stdfs::exists(root / gone));
  EXPECT_FALSE(stdfs::exists(root / "sub" / gone));
  EXPECT_TRUE(stdfs::exists(root / "sub" / "deeper" / gone));
  EXPECT_TRUE(stdfs::exists(outside.path() / gone));
  EXPECT_TRUE(stdfs::is_directory(root / "folder" / gone));
  for (const auto& kept : {mine, init, std::string("mod.zip")})
    EXPECT_TRUE(stdfs::exists(root / kept)) << kept;
}

TEST(TempFiles, AWriteFolderIsListedWhileAWriteUsesIt) {
  test::TempDir dir;
  const stdfs::path list = dir.path() / kWriteFolderList;
  const stdfs::path exports = dir.path() / "exports";
  const std::string leftover = ".pack.zip." + std::to_string(ended_pid()) + ".00112233445566ff.tmp";
  stdfs::create_directories(exports);
  {
    WriteFolderNote first(list, exports);
    {
      // This note ends first. Its end must not drop the entry, because the outer note still uses
      // the folder, spelled without the trailing dot.
      WriteFolderNote second(list, exports / ".");  // the same folder, a second writer
    }
    EXPECT_TRUE(stdfs::exists(list));
    // A sweep meanwhile cleans the folder but keeps it listed for the write still running.
    test::write_text(exports / leftover, "x");
    // The count is of files removed, not folders visited. The leftover goes because its own writer
    // has ended, although this process still has the folder listed.
    EXPECT_EQ(sweep_noted_write_folders(list), 1u);
    EXPECT_TRUE(stdfs::exists(list));
  }
  // With the last note gone the list file itself disappears, and a sweep without a list simply
  // removes nothing.
  EXPECT_FALSE(stdfs::exists(list));
  EXPECT_EQ(sweep_noted_write_folders(list), 0u);
}

}  // namespace
}  // namespace hfm::fs
