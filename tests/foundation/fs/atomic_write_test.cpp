/*
 * Exercises atomic replacement on a real file system, for one file and for a batch. New content
 * goes to a hidden temporary file beside the target and is then renamed over it, so a reader sees
 * the old file or the new one. The tests look at both ends of that path: the target's content, and
 * the folder, which must hold no temporary file after success or failure. A batch is not atomic as
 * a whole, since its renames happen one after another.
 */
#include "foundation/fs/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "foundation/fs/temp_dir.hpp"

namespace hfm::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(AtomicWrite, CreatesMissingFoldersAndLeavesNoTempFile) {
  test::TempDir dir;
  const auto target = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "{}").ok());
  EXPECT_EQ(test::read_text(target), "{}");
  EXPECT_EQ(test::leftover_temps(target.parent_path(), "settings.json"), 0);
}

// Going from 4096 bytes to 3 would leave old bytes behind if the target were rewritten in place
// without truncation.
TEST(AtomicWrite, ShorterContentReplacesWithoutOldTail) {
  test::TempDir dir;
  const auto target = dir.path() / "profiles.json";
  test::write_text(target, std::string(4096, 'o'));
  ASSERT_TRUE(write_file_atomically(target, "new").ok());
  EXPECT_EQ(test::read_text(target), "new");
  EXPECT_EQ(test::leftover_temps(dir.path(), "profiles.json"), 0);
}

// A bare name has an empty parent path, which must be taken as the working folder and not as a
// folder to create.
TEST(AtomicWrite, BareFileNameGoesToTheWorkingFolder) {
  test::TempDir dir;
  const auto old = stdfs::current_path();
  stdfs::current_path(dir.path());
  // The result is kept and checked after the working folder is restored. An assertion that
  // returned early would leave the whole process inside a folder that is about to be removed.
  const bool ok = write_file_atomically("bare.json", "1").ok();
  stdfs::current_path(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(test::read_text(dir.path() / "bare.json"), "1");
}

// A name that is not valid UTF-8, as with the \xff byte, and a path with no file name at all both
// fall back to "file". Valid non-ASCII names are kept as they are.
TEST(AtomicWrite, TempNameIsHiddenBesideTheTarget) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    stdfs::path target;
    std::string expected;
  } const cases[] = {
      {"/x/settings.json", ".settings.json." + pid + ".0123456789abcdef.tmp"},
      {"rel/dir/m\xc3\xa9.zip", ".m\xc3\xa9.zip." + pid + ".0123456789abcdef.tmp"},
      {"/x/bad\xff", ".file." + pid + ".0123456789abcdef.tmp"},
      {"/", ".file." + pid + ".0123456789abcdef.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_file_name(c.target, "0123456789abcdef"), c.expected);
}

TEST(AtomicWrite, ParentThatIsAFileFailsToCreateTheFolder) {
  test::TempDir dir;
  test::write_text(dir.path() / "plain", "x");
  auto r = write_file_atomically(dir.path() / "plain" / "settings.json", "{}");
  ASSERT_FALSE(r.ok());
  // The path named is the parent that could not be made, not the target. The system's own text
  // follows it and is left open here.
  EXPECT_EQ(r.error().rfind("Failed to create directory " + (dir.path() / "plain").string() + ": ", 0), 0u)
      << r.error();
}

// The write itself succeeds here and the rename is what fails, so this covers removal of a
// finished temporary file.
TEST(AtomicWrite, FailedRenameKeepsTargetAndRemovesTemp) {
  test::TempDir dir;
  // A non-empty folder in the target's place cannot be replaced by a file.
  const auto target = dir.path() / "cache.json";
  stdfs::create_directory(target);
  test::write_text(target / "keep", "old");
  auto r = write_file_atomically(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to finalize " + target.string() + ": Is a directory");
  EXPECT_EQ(test::read_text(target / "keep"), "old");
  EXPECT_EQ(test::leftover_temps(dir.path(), "cache.json"), 0);
}

TEST(AtomicWrite, ReadOnlyFolderRefusesTheTempFile) {
  // Root may write into the folder whatever its mode, so the refusal this test needs would not
  // happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  test::TempDir dir;
  const auto target = dir.path() / "settings.json";
  test::write_text(target, "old");
  ::chmod(dir.path().c_str(), 0555);
  // The folder is made writable again before any assertion can return, so that the temporary
  // directory can still be removed.
  auto r = write_file_atomically(target, "new");
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_FALSE(r.ok());
  // The pid and random part that follow are not known here, so the match stops at the fixed start
  // of the temporary name.
  EXPECT_EQ(r.error().rfind("Failed to create temp file " + (dir.path() / ".settings.json.").string(), 0),
            0u);
  EXPECT_NE(r.error().find(": Permission denied"), std::string::npos) << r.error();
  EXPECT_EQ(test::read_text(target), "old");
  EXPECT_EQ(test::leftover_temps(dir.path(), "settings.json"), 0);
}

// Several targets in several folders, more than are kept open at once, some of them
// replacing longer files.
TEST(AtomicWriteMany, WritesEveryFileAndLeavesNoTempFile) {
  test::TempDir dir;
  std::vector<stdfs::path> targets;
  std::vector<std::string> contents;
  for (int i = 0; i < 130; ++i) {
    targets.push_back(dir.path() / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".json"));
    contents.push_back("new " + std::to_string(i));
  }
  // Just the first target's folder and file exist beforehand; the call has to create the other two
  // folders itself.
  stdfs::create_directories(targets[0].parent_path());
  test::write_text(targets[0], std::string(4096, 'o'));
  std::vector<FileWrite> files;
  // The vectors are complete before this loop and are not changed afterwards, so the entries stay
  // valid even if they merely refer to the paths and contents.
  for (std::size_t i = 0; i < targets.size(); ++i) files.push_back({targets[i], contents[i]});
  ASSERT_TRUE(write_files_atomically(files).ok());
  // An empty batch is a success, not an error.
  ASSERT_TRUE(write_files_atomically({}).ok());
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(test::read_text(targets[i]), contents[i]);
  for (int d = 0; d < 3; ++d) {
    const auto folder = dir.path() / ("d" + std::to_string(d));
    // 130 files over three folders is 43 each with one left over: i = 0, 3, ..., 129 gives 44 in
    // the first. An exact count shows that no temporary file remains.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()),
              d == 0 ? 44 : 43);
  }
}

// Renames run in list order and are not undone. `a` is already replaced when `b` fails, because a
// folder stands in its place, and `c` is never reached and keeps its old text.
TEST(AtomicWriteMany, FailedRenameStopsThereAndRemovesTheRest) {
  test::TempDir dir;
  const auto a = dir.path() / "a.json", b = dir.path() / "b.json", c = dir.path() / "c.json";
  test::write_text(a, "old a");
  stdfs::create_directory(b);
  test::write_text(b / "keep", "old");
  test::write_text(c, "old c");
  const std::vector<FileWrite> files = {{a, "new a"}, {b, "new b"}, {c, "new c"}};
  auto r = write_files_atomically(files);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to finalize " + b.string() + ": Is a directory");
  EXPECT_EQ(test::read_text(a), "new a");
  EXPECT_EQ(test::read_text(b / "keep"), "old");
  EXPECT_EQ(test::read_text(c), "old c");
  // Clean-up has to cover both the file whose rename failed and the ones still waiting for theirs.
  for (const char* name : {"a.json", "b.json", "c.json"})
    EXPECT_EQ(test::leftover_temps(dir.path(), name), 0);
}

}  // namespace
}  // namespace hfm::fs
