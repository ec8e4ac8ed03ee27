/*
 * Checks where the game and its data folder are looked for, and what the openers pass to the
 * system. Detection runs on a made-up tree of roots, rebuilt for each row of a table, so the order
 * of the places can be tested without touching the real ones. The opener test is built only with
 * HFM_TEST_SEAMS and reads back a log of the addresses handed over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/settings/settings.hpp"
#include "support/test_dir.hpp"

namespace hfm::settings {
namespace {

namespace fs = std::filesystem;

class Detection : public ::testing::Test {
 protected:
  // The program folders are listed in search order, opt before games.
  void SetUp() override {
    root_ = hfm::testing::fresh_test_dir("hfm-detect-");
    roots_.roaming = root_ / "roaming";
    roots_.local = root_ / "local";
    roots_.program_folders = {root_ / "opt" / "Hollowfen", root_ / "games" / "Hollowfen"};
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path touch(const fs::path& rel) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  fs::path root_;
  DetectionRoots roots_;
};

TEST_F(Detection, FirstCandidateWinsAndDataComesOnlyFromRoaming) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the root; a trailing '/' makes a folder
    std::optional<std::string> exe;  // relative to the root
    std::optional<std::string> data;
  };
  // Most rows offer two candidates, and the expected path shows which place comes first: roaming,
  // the program folders, then local. The row "local programs last" also has a HollowfenData folder
  // under local and still expects no data path, since only the one under roaming counts.
  const Case cases[] = {
      {"nothing", {}, std::nullopt, std::nullopt},
      {"data only", {"roaming/HollowfenData/"}, std::nullopt, "roaming/HollowfenData"},
      {"data folder must be a folder", {"roaming/HollowfenData"}, std::nullopt, std::nullopt},
      {"roaming beats program folder",
       {"roaming/Hollowfen/Hollowfen.exe", "opt/Hollowfen/Hollowfen"},
       "roaming/Hollowfen/Hollowfen.exe",
       std::nullopt},
      {"plain name before .exe",
       {"opt/Hollowfen/Hollowfen.exe", "opt/Hollowfen/Hollowfen"},
       "opt/Hollowfen/Hollowfen",
       std::nullopt},
      {"program folders in order",
       {"games/Hollowfen/Hollowfen", "local/Hollowfen/Hollowfen"},
       "games/Hollowfen/Hollowfen",
       std::nullopt},
      {"local programs last",
       {"local/Programs/Hollowfen/Hollowfen.exe", "local/HollowfenData/"},
       "local/Programs/Hollowfen/Hollowfen.exe",
       std::nullopt},
      {"a folder named like the executable is skipped",
       {"opt/Hollowfen/Hollowfen/", "local/Hollowfen/Hollowfen.exe"},
       "local/Hollowfen/Hollowfen.exe",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the root itself, so the row "nothing" runs with no folders at all and detection must
    // cope with missing roots.
    fs::remove_all(root_);
    for (const auto& f : c.files) {
      if (f.back() == '/') {
        fs::create_directories(root_ / f);
      } else {
        touch(f);
      }
    }
    DetectedPaths got = detect_game_paths(roots_);
    EXPECT_EQ(got.game_exe_path, c.exe ? std::optional((root_ / *c.exe).string()) : std::nullopt);
    EXPECT_EQ(got.data_path, c.data ? std::optional((root_ / *c.data).string()) : std::nullopt);
  }
}

TEST_F(Detection, SystemRootsFollowTheXdgFolders) {
  DetectionRoots sys = DetectionRoots::from_system();
  // Both variables must be set in the test's environment, because building a path from the null
  // pointer getenv would return is undefined.
  EXPECT_EQ(sys.roaming, fs::path(std::getenv("XDG_CONFIG_HOME")));
  EXPECT_EQ(sys.local, fs::path(std::getenv("XDG_DATA_HOME")));
  EXPECT_EQ(sys.program_folders, (std::vector<fs::path>{"/opt/Hollowfen", "/usr/local/games/Hollowfen"}));
}

#ifdef HFM_TEST_SEAMS
std::string opened_log(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Detection, OpenersHandTheNormalisedAddressToTheSystem) {
  fs::create_directories(root_);
  const fs::path log = root_ / "opened";
  setenv("HFM_TEST_OPEN_LOG", log.c_str(), 1);

  // The address is normalised on the way: spaces trimmed, the host in lower case and a "/" added
  // as its path. The file address after it is refused and leaves no entry in the log, which is
  // compared as a whole below.
  EXPECT_TRUE(open_external_url("  https://EXAMPLE.com  ").ok());
  auto file_url = open_external_url("file:///etc/passwd");
  ASSERT_FALSE(file_url.ok());
  EXPECT_EQ(file_url.error(), "Only http:// and https:// URLs are allowed");

  const fs::path config = root_ / "config";
  const fs::path data = root_ / "data dir" / "HollowfenData";
  ASSERT_TRUE(save_settings(config, AppSettings{{}, data.string(), {}, {}, false, {}, false, {}, {}}).ok());
  // The data folder does not exist yet, so opening it has to create it first. The space in its
  // parent's name checks the escaping to %20 in the file address.
  ASSERT_TRUE(open_data_folder(config).ok());
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(opened_log(log),
            "https://example.com/\nfile://" + (root_ / "data%20dir" / "HollowfenData").string() + "\n");

  // From here on the system's opener reports a failure; each function puts its own prefix before
  // the same reason.
  setenv("HFM_TEST_OPEN_FAIL", "no handler", 1);
  auto failed = open_external_url("https://example.com");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to open URL: no handler");
  EXPECT_EQ(open_data_folder(config).error(), "Failed to open Data folder: no handler");
  unsetenv("HFM_TEST_OPEN_FAIL");
  unsetenv("HFM_TEST_OPEN_LOG");
}
#endif

}  // namespace
}  // namespace hfm::settings
