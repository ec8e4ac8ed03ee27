/*
 * Checks how settings.json is created, loaded, saved and interpreted, by putting exact bytes into
 * a folder of the test's own and comparing results, error texts and the bytes left on disk. The
 * Settings fixture supplies the folder and a path detector that counts its runs, which tells
 * creating a file from merely reading one. The data path, the active profile and the shared lock
 * are exercised through their own functions on the same file. The repository identifier cases
 * touch no file and stand outside the fixture.
 */
#include "services/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/url/hosts.hpp"

namespace hfm::settings {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the comparisons. A file that cannot be opened reads as an
// empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier content. The temporary stream closes at the end of its statement, so the
// bytes are on file before the next load.
void write_all(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_CONFIG_HOME must be set: getenv gives null otherwise, and no path can be built from
    // null. The test name keeps the tests of this fixture in separate folders.
    dir_ = fs::path(std::getenv("XDG_CONFIG_HOME")) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers of an earlier run would make a "missing file" test find a file.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  fs::path file() const { return dir_ / "settings.json"; }
  // Stands in for the system's folders; counts its runs.
  PathDetector detector(std::optional<std::string> exe, std::optional<std::string> data) {
    // The paths are captured by copy because the callable outlives this call. It also holds the
    // fixture's pointer, so it must not outlive the test.
    return [this, exe, data] {
      ++detections_;
      return DetectedPaths{exe, data};
    };
  }
  fs::path dir_;
  // Shared by every detector a test makes, and not atomic: the threaded test passes a detector of
  // its own that does not touch it.
  int detections_ = 0;
};

const std::string kRepo(url::hosts::kReleaseRepository);

TEST_F(Settings, MissingFileIsCreatedWithFreshValues) {
  auto s = load_settings(dir_, detector("/g/Hollowfen", "/g/HollowfenData"));
  ASSERT_TRUE(s.ok()) << s.error();
  AppSettings want;
  want.game_exe_path = "/g/Hollowfen";
  want.data_path = "/g/HollowfenData";
  want.active_profile_id = "default";
  want.github_repo = kRepo;
  EXPECT_EQ(s.value(), want);
  // Pins the exact layout: two-space indentation, this key order, null for unset values and no
  // line feed at the end.
  EXPECT_EQ(read_all(file()),
            "{\n  \"gameExePath\": \"/g/Hollowfen\",\n  \"dataPath\": \"/g/HollowfenData\",\n"
            "  \"activeProfileId\": \"default\",\n  \"preferredGameVersion\": null,\n"
            "  \"onboardingCompleted\": false,\n  \"launchArgs\": null,\n  \"autoCheckUpdates\": false,\n"
            "  \"githubRepo\": \"" +
                kRepo + "\",\n  \"theme\": null\n}");
  // The second load reads the file: no further detection, same record.
  auto again = load_settings(dir_, detector("/other", std::nullopt));
  EXPECT_EQ(again.value(), want);
  // Both detectors add to the same counter, so 1 means that only the first load ran one.
  EXPECT_EQ(detections_, 1);
}

// Detection fills only absent or null paths; an empty string counts as a value and stays. The
// profile is not filled either: "default" belongs to a newly created file, while an existing file
// without a profile loads with none.
TEST_F(Settings, GapsAreFilledOnLoadButNeverWrittenBack) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> exe, data, profile;
  };
  // The array form assigns values by position, in the key order of the written file: in the array
  // of nine, "p" is third and lands in activeProfileId. Four elements are enough, and the rest
  // count as gaps.
  const Case cases[] = {
      {"empty object", "{}", "/d/exe", "/d/data", std::nullopt},
      {"empty exe path stays", R"({"gameExePath":""})", "", "/d/data", std::nullopt},
      {"array of four", R"([null,"/mine",null,null])", "/d/exe", "/mine", std::nullopt},
      {"array of nine", R"([null,null,"p",null,true,null,false,null,"dark"])", "/d/exe", "/d/data", "p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(file(), c.content);
    auto s = load_settings(dir_, detector("/d/exe", "/d/data"));
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->game_exe_path, c.exe);
    EXPECT_EQ(s->data_path, c.data);
    EXPECT_EQ(s->active_profile_id, c.profile);
    EXPECT_EQ(s->github_repo, kRepo);
    EXPECT_EQ(read_all(file()), c.content);
  }
}

// Bytes that are not UTF-8 count as a read failure, everything else here as a parse failure with
// its position.
TEST_F(Settings, UnreadableOrInvalidFilesFailWithoutBeingReplaced) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  // Columns count from 1 and point at the place where parsing gave up. In {"theme":5} the 5 is the
  // 10th character; for the duplicate key it is the closing quote of the second "theme", the 20th;
  // in the array of ten it is the first character of the tenth element, the 49th.
  const Case cases[] = {
      {"not UTF-8", "{\"theme\":\"\xff\"}",
       "Failed to read settings.json: stream did not contain valid UTF-8"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "Failed to parse settings.json: expected value at line 1 column 1"},
      {"theme a number", R"({"theme":5})",
       "Failed to parse settings.json: invalid type: integer `5`, expected a string at line 1 column 10"},
      {"duplicate key", R"({"theme":"a","theme":"b"})",
       "Failed to parse settings.json: duplicate field `theme` at line 1 column 20"},
      {"array of three", R"([null,null,null])",
       "Failed to parse settings.json: invalid length 3, expected struct AppSettings with 9 elements at line "
       "1 "
       "column 16"},
      {"array of ten", R"([null,null,null,null,false,null,false,null,null,null])",
       "Failed to parse settings.json: trailing characters at line 1 column 49"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(file(), c.content);
    auto s = load_settings(dir_, detector("/x", "/y"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(read_all(file()), c.content);
  }
}

// Only a missing file gets fresh values; one that cannot be inspected or read fails.
TEST_F(Settings, FileThatCannotBeReadIsNotRecreated) {
  fs::create_directories(file());  // a folder where the file should be
  auto s = load_settings(dir_, detector("/x", "/y"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to read settings.json: Is a directory");

  write_all(dir_ / "plain", "x");  // a file where the folder should be
  auto under_file = load_settings(dir_ / "plain", detector("/x", "/y"));
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "Failed to read settings.json: Not a directory");
  // Neither failed load may fall through to detection, which belongs to creating a file.
  EXPECT_EQ(detections_, 0);

  // Root passes permission checks, so mode 0 would not stop it from reading.
  if (geteuid() != 0) {
    // At this point the path is still the empty folder made above, which must go before a regular
    // file can take its name.
    fs::remove(file());
    write_all(file(), "{}");
    chmod(file().c_str(), 0);
    auto denied = load_settings(dir_, detector("/x", "/y"));
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), "Failed to read settings.json: Permission denied");
  }
}

TEST_F(Settings, SaveWritesWhatItIsGivenAndAbsentRepoComesBackBuiltIn) {
  AppSettings s;
  s.data_path = "  /spaced  ";
  s.theme = "midnight";
  s.onboarding_completed = true;
  // Neither folder exists yet, so saving has to create both levels.
  ASSERT_TRUE(save_settings(dir_ / "new" / "nested", s).ok());
  const std::string text = read_all(dir_ / "new" / "nested" / "settings.json");
  // Saving writes the unset repository as null; the built-in one appears only on loading, below.
  EXPECT_NE(text.find("\"githubRepo\": null"), std::string::npos);
  EXPECT_NE(text.find("\"dataPath\": \"  /spaced  \""), std::string::npos);
  auto loaded = load_settings(dir_ / "new" / "nested", detector("/e", "/d"));
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->github_repo, kRepo);
  EXPECT_EQ(loaded->data_path, "  /spaced  ");
  EXPECT_TRUE(loaded->onboarding_completed);
}

TEST_F(Settings, DataPathMustHoldMoreThanWhiteSpace) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> dir;  // nullopt: not configured
  };
  // In the raw strings \t and \n reach the parser as JSON escapes, so the white space exists only
  // in the decoded value. The three bytes E3 80 80 show that trimming goes beyond ASCII.
  const Case cases[] = {
      {"null", R"({"dataPath":null})", std::nullopt},
      {"empty", R"({"dataPath":""})", std::nullopt},
      {"spaces", R"({"dataPath":"   "})", std::nullopt},
      {"tab and ideographic space", "{\"dataPath\":\"\\t\xE3\x80\x80\"}", std::nullopt},
      {"trimmed", R"({"dataPath":" /games/data "})", "/games/data"},
      {"trimmed tab and line feed", R"({"dataPath":"\t/games/data\n"})", "/games/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(file(), c.content);
    // The detector finds nothing, so a null path cannot be filled from it and hide the error.
    auto r = resolve_data_path(dir_, detector(std::nullopt, std::nullopt));
    if (!c.dir) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Hollowfen data path is not configured");
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->data_dir, fs::path(*c.dir));
    }
  }
}

TEST_F(Settings, StoringTheActiveProfileWritesNoFilledInValue) {
  write_all(file(), R"({"dataPath":" /d ","theme":"dark"})");
  ASSERT_TRUE(store_active_profile_id(dir_, "p").ok());
  // Parsed directly, because load_settings would fill in the repository and a wrongly stored one
  // would go unnoticed.
  auto stored = app_settings_from_json(read_all(file()));
  ASSERT_TRUE(stored.ok()) << stored.error();
  AppSettings want;
  want.data_path = " /d ";
  want.theme = "dark";
  want.active_profile_id = "p";
  EXPECT_EQ(stored.value(), want);
}

// Load-change-save under the shared lock loses no concurrent change.
TEST_F(Settings, ConfigFilesLockSerialisesReadModifyWrite) {
  write_all(file(), "{}");
  std::vector<std::thread> threads;
  // Each thread appends one digit, so the final length is 8 in whatever order they run; a lost
  // update would leave it shorter.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Held until the lambda ends, so that loading and saving form one step for the other
      // threads.
      std::lock_guard lock(config_files_lock());
      auto s = load_settings(dir_, [] { return DetectedPaths{}; });
      ASSERT_TRUE(s.ok());
      std::string args = s->launch_args.value_or("");
      args += std::to_string(i);
      s->launch_args = args;
      ASSERT_TRUE(save_settings(dir_, s.value()).ok());
    });
  }
  for (auto& t : threads) t.join();
  auto s = load_settings(dir_, [] { return DetectedPaths{}; });
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->launch_args->size(), 8u);
}

TEST(GithubRepo, NormalisesOrRejects) {
  const std::string owner100(100, 'a');
  const std::string kFormat = "Enter GitHub repository as 'owner/repo'";
  const std::string kInvalid = "Invalid GitHub repository identifier";
  struct Case {
    std::string input;
    std::string expected;  // the identifier, or the message
    bool ok;
  };
  // Outer white space goes first, then outer slashes. The remainder must have exactly two
  // non-empty parts, or the format message results, and only then are the parts checked. An owner
  // of 100 characters passes and one of 101 does not; "." and ".." are refused as names.
  const Case cases[] = {
      {" /Owner-1/Repo_2.x/ ", "Owner-1/Repo_2.x", true},
      {"\t//a/b//\n", "a/b", true},
      {owner100 + "/r", owner100 + "/r", true},
      {"owner", kFormat, false},
      {"owner//repo", kFormat, false},
      {"a/b/c", kFormat, false},
      {"", kFormat, false},
      {"./repo", kInvalid, false},
      {"owner/..", kInvalid, false},
      {"own er/repo", kInvalid, false},
      {owner100 + "a/r", kInvalid, false},
      {"owner/r\xC3\xA9po", kInvalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = validate_github_repo(c.input);
    // Must stop the test on a mismatch, since the next line picks value() or error() by the
    // expected outcome.
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.expected);
  }
}

}  // namespace
}  // namespace hfm::settings
