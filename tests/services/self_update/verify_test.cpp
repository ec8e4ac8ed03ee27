// The checksum list, the choice of the expected SHA-256, staged names and staging folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "foundation/fs/temp_dir.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::self_update {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kUpperA(64, 'A');

TEST(ChecksumList, FindsTheAssetsLine) {
  struct Case {
    std::string list;
    const char* asset;
    std::optional<std::string> expected;
  } cases[] = {
      {kA + "  hfm-linux-x64.zip\n", "hfm-linux-x64.zip", kA},
      {kUpperA + " *hfm-linux-x64.zip\r\n", "hfm-linux-x64.zip", kA},
      {"# comment\n\n   " + kB + "\tother.zip\r\n  " + kA + "  hfm-linux-x64.zip  \r\n", "hfm-linux-x64.zip",
       kA},
      {kA + "  *./My Update.zip\n", "MY.UPDATE.ZIP", kA},
      {kA + "  ./././x.zip\n", "x.zip", kA},
      {kA.substr(1) + "  x.zip\n", "x.zip", std::nullopt},   // 63 digits
      {kA.substr(1) + "g  x.zip\n", "x.zip", std::nullopt},  // not hex
      {kA + "x.zip\n", "x.zip", std::nullopt},               // no white space
      {"#" + kA + "  x.zip\n", "x.zip", std::nullopt},       // a comment
      {kA + "  x.zip\n" + kB + "  x.zip\n", "x.zip", kA},    // the first wins
      {kA + "  y.zip\n", "x.zip", std::nullopt},
      {kA + "  x.zip.sig\n", "x.zip", std::nullopt},
      {"", "x.zip", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_asset_checksum(c.list, c.asset), c.expected) << c.list;
}

TEST(ExpectedSha256, MetadataAndListMustAgreeAndOneMustExist) {
  using O = std::optional<std::string>;
  struct Case {
    O metadata, listed;
    Result<std::string> expected;
  } cases[] = {
      {kA, std::nullopt, kA},
      {kA, kUpperA, kA},
      {std::nullopt, kB, kB},
      {kA, kB, err("Release SHA-256 metadata mismatch between GitHub API and SHA256SUMS.txt")},
      {std::nullopt, std::nullopt,
       err("Release is missing SHA-256 checksum metadata; refusing unverified update")},
  };
  for (const auto& c : cases) {
    auto got = expected_sha256(c.metadata, c.listed);
    ASSERT_EQ(got.ok(), c.expected.ok());
    EXPECT_EQ(got.ok() ? got.value() : got.error(),
              c.expected.ok() ? c.expected.value() : c.expected.error());
  }
}

TEST(StagedName, FollowsTheAssetSuffix) {
  EXPECT_EQ(staged_name_for("HFM-Linux-X64.ZIP")->file_name, "update.zip");
  EXPECT_EQ(staged_name_for("Setup.EXE")->file_name, "update-setup.exe");
  EXPECT_EQ(staged_name_for("Setup.EXE")->mode, InstallMode::Exe);
  EXPECT_EQ(staged_name_for("x.msi")->file_name, "update-setup.msi");
  EXPECT_FALSE(staged_name_for("x.tar.gz"));
}

TEST(StagingDir, EachAttemptGetsAFreshPrivateFolder) {
  hfm::fs::test::TempDir tmp;
  const auto base = tmp.path() / "missing" / "base";
  auto a = create_staging_dir(base);
  auto b = create_staging_dir(base);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(a.value(), b.value());
  const std::string name = a->filename().string();
  const std::string prefix = "hfm-update-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  EXPECT_EQ(name.size(), prefix.size() + 16);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A base that is a file cannot hold one.
  const auto file = tmp.path() / "file";
  std::ofstream(file) << "x";
  auto refused = create_staging_dir(file);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Failed to create staging directory: ")) << refused.error();
}

}  // namespace
}  // namespace hfm::self_update
