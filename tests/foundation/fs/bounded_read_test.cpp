/*
 * Checks the capped readers: read_limited drains a ByteSource and read_file_limited drains an open
 * descriptor. Both take a limit in bytes and a label, and yield either the whole content or an
 * error text that names the label. Two small sources defined here play an endless and a broken
 * stream, while real files in a temporary folder cover sizes, read offsets and directories.
 */
#include "foundation/fs/bounded_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "foundation/fs/temp_dir.hpp"

namespace hfm::fs {
namespace {

// An endless stream that counts what it handed out.
class EndlessSource final : public ByteSource {
 public:
  Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override {
    // The buffer is always filled to n and the end is never signalled, so only the reader's own
    // limit can stop the loop.
    for (std::size_t i = 0; i < n; ++i) buf[i] = 'x';
    served += n;
    return n;
  }
  std::uint64_t served = 0;
};

class FailingSource final : public ByteSource {
 public:
  Result<std::size_t> read(std::uint8_t*, std::size_t) override { return err("device went away"); }
};

TEST(BoundedRead, ExactlyTheLimitPassesOneMoreFails) {
  // The limit shows up in the error text as plain decimal, so changing it means changing the
  // message expected below.
  constexpr std::uint64_t kLimit = 262144;
  struct Case {
    std::size_t size;
    bool ok;
  } const cases[] = {{0, true}, {kLimit - 1, true}, {kLimit, true}, {kLimit + 1, false}, {3 * kLimit, false}};
  for (const auto& c : cases) {
    const std::string content(c.size, 'a');
    MemorySource source(content);
    auto r = read_limited(source, kLimit, "modinfo.json");
    ASSERT_EQ(r.ok(), c.ok) << c.size;
    if (c.ok) {
      EXPECT_EQ(r->size(), c.size);
    } else {
      EXPECT_EQ(r.error(), "modinfo.json exceeds maximum allowed size (262144 bytes)");
    }
  }
}

TEST(BoundedRead, EndlessSourceIsReadOnlyOnePastTheLimit) {
  EndlessSource endless;
  auto r = read_limited(endless, 1000, "Update executable");
  ASSERT_FALSE(r.ok());
  // The one byte past the limit tells content that is too long from content that just fits. Since
  // served adds up the sizes asked for, a reader asking for larger blocks would fail here too.
  EXPECT_EQ(endless.served, 1001u);

  // The largest limit is its own cap, so limit + 1 does not wrap to zero.
  MemorySource small("abc");
  EXPECT_EQ(read_limited(small, std::numeric_limits<std::uint64_t>::max(), "x").value(), "abc");
}

TEST(BoundedRead, ReadErrorCarriesLabelAndCause) {
  FailingSource failing;
  auto r = read_limited(failing, 10, "Bundled config");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read Bundled config: device went away");
}

TEST(BoundedRead, OpenFileIsDrainedThroughItsDescriptor) {
  test::TempDir dir;
  const auto file = dir.path() / "manifest.json";
  test::write_text(file, "{\"a\":1}");
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The text is exactly 7 bytes long, so it just fits the limit of 7.
  EXPECT_EQ(read_file_limited(fd, 7, "Modpack manifest file").value(), "{\"a\":1}");
  ::close(fd);

  // A directory can be opened read-only, so the failure appears only when its content is read.
  const int dfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  auto r = read_file_limited(dfd, 7, "Modpack manifest file");
  ::close(dfd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read Modpack manifest file: Is a directory");
}

// The file's size is read first; the limit still decides, also for a descriptor that
// has already been read from.
TEST(BoundedRead, FileSizesAroundTheLimit) {
  test::TempDir dir;
  const auto file = dir.path() / "config.json";
  struct Case {
    std::size_t size;
    off_t skip;
    bool ok;
  } const cases[] = {{1, 0, true},    {99, 0, true},   {100, 0, true},
                     {101, 0, false}, {150, 60, true}, {161, 60, false}};
  // What counts is the bytes left after the offset: 150 - 60 = 90 passes although the file is
  // larger than 100, while 161 - 60 = 101 is refused.
  for (const auto& c : cases) {
    test::write_text(file, std::string(c.size, 'a'));
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, c.skip, SEEK_SET), c.skip);
    auto r = read_file_limited(fd, 100, "Config file");
    ::close(fd);
    ASSERT_EQ(r.ok(), c.ok) << c.size;
    if (c.ok) {
      EXPECT_EQ(r.value(), std::string(c.size - c.skip, 'a'));
    }
  }
}

}  // namespace
}  // namespace hfm::fs
