// Failures of the steps that a real file system rarely fails on demand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/atomic_write_seams.hpp"
#include "foundation/fs/temp_dir.hpp"

namespace hfm::fs {
namespace {

class AtomicWriteFaultsTest : public ::testing::Test {
 protected:
  void TearDown() override { seams::set_atomic_write_faults({}); }
  test::TempDir dir;
};

TEST_F(AtomicWriteFaultsTest, FailedStepKeepsOldContentAndRemovesTemp) {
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

}  // namespace
}  // namespace hfm::fs
