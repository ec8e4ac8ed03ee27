// Failures of the steps that a real file system rarely fails on demand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/atomic_write_seams.hpp"
#include "foundation/fs/temp_dir.hpp"

namespace hfm::fs {
namespace {

// The faults are set for the whole process, so they are cleared after each test, even one that
// stopped at a failed assertion. Otherwise the next atomic write would inherit them.
class AtomicWriteFaultsTest : public ::testing::Test {
 protected:
  void TearDown() override { seams::set_atomic_write_faults({}); }
  test::TempDir dir;
};

TEST_F(AtomicWriteFaultsTest, FailedStepKeepsOldContentAndRemovesTemp) {
  // Fixing the random part of the name makes the temporary path known in advance, so that the
  // whole error message can be compared.
  const auto target = dir.path() / "settings.json";
  const std::string temp = (dir.path() / temp_file_name(target, "00112233445566ff")).string();
  struct Case {
    seams::AtomicWriteFaults faults;
    std::string message;
  } const cases[] = {
      {{"00112233445566ff", EIO, 0}, "Failed to write temp file " + temp + ": Input/output error"},
      {{"00112233445566ff", 0, ENOSPC}, "Failed to sync temp file " + temp + ": No space left on device"},
  };
  for (const auto& c : cases) {
    test::write_text(target, "old");
    seams::set_atomic_write_faults(c.faults);
    auto r = write_file_atomically(target, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(test::read_text(target), "old");
    EXPECT_EQ(test::leftover_temps(dir.path(), "settings.json"), 0);
  }
}

// The temporary file must be created exclusively. If the name is taken, the write fails, and the
// file found there is neither overwritten nor removed during clean-up.
TEST_F(AtomicWriteFaultsTest, ExistingTempNameIsNeverOpened) {
  const auto target = dir.path() / "settings.json";
  const auto temp = dir.path() / temp_file_name(target, "aaaaaaaaaaaaaaaa");
  test::write_text(temp, "someone else's");
  seams::set_atomic_write_faults({"aaaaaaaaaaaaaaaa", 0, 0});
  auto r = write_file_atomically(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create temp file " + temp.string() + ": File exists");
  EXPECT_EQ(test::read_text(temp), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Temporary files are written and synced for the whole batch before the first rename. A failure in
// those steps therefore leaves each target as it was, and so does a failure of the very first
// rename.
TEST_F(AtomicWriteFaultsTest, ManyFilesChangeNoTargetWhenAWriteOrSyncFails) {
  const auto a = dir.path() / "a.json", b = dir.path() / "sub" / "b.json", c = dir.path() / "c.json";
  const std::string temp_b = (b.parent_path() / temp_file_name(b, "00112233445566ff")).string();
  struct Case {
    seams::AtomicWriteFaults faults;
    // An empty message marks the case whose failing file is not known beforehand; it is matched by
    // its start and its error text instead.
    std::string message;
  } const cases[] = {
      // The second file's step fails: the first file's temporary file exists by then.
      {{"00112233445566ff", EIO, 0, 0, 1}, "Failed to write temp file " + temp_b + ": Input/output error"},
      {{"00112233445566ff", 0, ENOSPC, 0, 1}, ""},
      {{"00112233445566ff", 0, 0, EIO, 0}, "Failed to finalize " + a.string() + ": Input/output error"},
  };
  // Each round starts from the same state: `a` holds old text, and `b` has no folder, so the call
  // must create one.
  for (const auto& fault : cases) {
    test::write_text(a, "old a");
    std::filesystem::remove_all(b.parent_path());
    seams::set_atomic_write_faults(fault.faults);
    const std::vector<FileWrite> files = {{a, "new a"}, {b, "new b"}, {c, "new c"}};
    auto r = write_files_atomically(files);
    ASSERT_FALSE(r.ok());
    // The syncs run in parallel: any one of the files may be the one that fails.
    if (fault.message.empty()) {
      EXPECT_EQ(r.error().rfind("Failed to sync temp file " + dir.path().string(), 0), 0u) << r.error();
      EXPECT_NE(r.error().find(": No space left on device"), std::string::npos) << r.error();
    } else {
      EXPECT_EQ(r.error(), fault.message);
    }
    EXPECT_EQ(test::read_text(a), "old a");
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_FALSE(std::filesystem::exists(c));
    // The top folder must hold exactly `a.json` and `sub`, and `sub` must be empty. Counting
    // entries catches a leftover under any name, and also shows that the folder made for `b` stays
    // after the failure.
    for (const auto& folder : {dir.path(), b.parent_path()}) {
      EXPECT_EQ(
          std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
          folder == dir.path() ? 2 : 0);
    }
  }
}

}  // namespace
}  // namespace hfm::fs
