/*
 * Checks listing, saving and opening of the ModConfig folder under a temporary data folder. The
 * fixture names the folders and the tests create what they need, because some of them are about
 * the folder being absent. The save tests follow a save through its stages: the path is judged,
 * the content is limited and parsed, an existing file is backed up, and the formatted text is
 * written; a refusal at any tested stage must leave the existing files as they were. SavePath
 * reuses the fixture for a table of refused paths.
 */
#include "services/mod_configs/mod_configs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/core/limits.hpp"
#include "services/settings/settings.hpp"
#include "support/test_dir.hpp"

namespace hfm::mod_configs {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  // Binary mode and stream-buffer iterators keep every byte, whitespace included. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // Replaces existing content. The temporary stream closes at the end of the statement, so the
  // bytes can be read by the next step.
  std::ofstream(p, std::ios::binary) << bytes;
}

class ModConfigs : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for every test, so no files carry over. root_ is only named
  // here, not created.
  void SetUp() override {
    data_ = hfm::testing::fresh_test_dir("mod-configs-");
    root_ = data_ / "ModConfig";
  }
  // Returns the paths in listing order, so comparisons check the order as well. A failed listing
  // is recorded by EXPECT and gives an empty result, without touching value().
  std::vector<std::string> listed_paths() {
    auto list = list_config_files(data_);
    EXPECT_TRUE(list.ok()) << list.error();
    std::vector<std::string> out;
    if (list.ok()) {
      for (const auto& f : list.value()) out.push_back(f.rel_path);
    }
    return out;
  }
  fs::path data_, root_;
};

using Paths = std::vector<std::string>;

TEST_F(ModConfigs, NoFolderListsNothingAndCreatesNothing) {
  EXPECT_EQ(listed_paths(), Paths{});
  // Listing must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(root_));
  write_file(root_, "a file where the folder belongs");
  EXPECT_EQ(listed_paths(), Paths{});
}

TEST_F(ModConfigs, ListsJsonFilesSortedWithoutRegardToCase) {
  write_file(root_ / "B.json", "{}");
  write_file(root_ / "a.json", "{\"k\": 1}");
  write_file(root_ / "sub" / "c.json", "[]");
  write_file(root_ / "x.JSON", "1");
  write_file(root_ / ".hidden.json", "2");
  // Near misses: ".json" has nothing before the extension and "json" has no dot, whereas
  // ".hidden.json" above does count as a JSON file.
  for (const char* skipped : {"notes.txt", ".json", "json", "a.json.bak"}) write_file(root_ / skipped, "{}");
  fs::create_symlink(root_ / "a.json", root_ / "link.json");
  fs::create_directories(data_ / "outside");
  write_file(data_ / "outside" / "o.json", "{}");
  // If folder links were followed, o.json would be listed as "linked/o.json".
  fs::create_directory_symlink(data_ / "outside", root_ / "linked");

  // In byte order "B.json" would come before "a.json"; ignoring case puts it after. Paths are
  // relative to ModConfig and use forward slashes.
  EXPECT_EQ(listed_paths(), (Paths{".hidden.json", "a.json", "B.json", "sub/c.json", "x.JSON"}));
  auto list = list_config_files(data_).value();
  EXPECT_EQ(list[1].filename, "a.json");
  EXPECT_EQ(list[1].content, "{\"k\": 1}");
  EXPECT_EQ(list[1].size_bytes, 8u);
  EXPECT_EQ(list[3].filename, "c.json");
}

TEST_F(ModConfigs, LimitsOfSizeDepthAndCount) {
  // The size limit is inclusive: this file is listed, and one byte more leaves the next one out.
  write_file(root_ / "max.json", std::string(limits::kModConfig, ' '));
  write_file(root_ / "over.json", std::string(limits::kModConfig + 1, ' '));
  fs::path deep = root_;
  // Puts one file in each of nine nested folders, from d1/level1.json down to
  // d1/.../d9/level9.json. Eight levels of folders are listed and the ninth is not.
  for (int level = 1; level <= 9; ++level) {
    deep /= "d" + std::to_string(level);
    write_file(deep / ("level" + std::to_string(level) + ".json"), "{}");
  }
  const Paths listed = listed_paths();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "max.json"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "over.json"), 0);
  EXPECT_EQ(listed.size(), 9u) << "max.json and levels 1 to 8";
  const auto ends_with = [&](const char* tail) {
    return std::count_if(listed.begin(), listed.end(),
                         [&](const std::string& p) { return p.ends_with(tail); });
  };
  EXPECT_EQ(ends_with("/d8/level8.json"), 1);
  EXPECT_EQ(ends_with("level9.json"), 0);

  // Starts afresh so that the files of the depth check do not count towards the cap.
  fs::remove_all(root_);
  // 520 files over two folders; the cap applies to the whole listing, not to each folder.
  for (int i = 0; i < 260; ++i) {
    write_file(root_ / ("a" + std::to_string(i) + ".json"), "{}");
    write_file(root_ / "sub" / ("b" + std::to_string(i) + ".json"), "{}");
  }
  EXPECT_EQ(listed_paths().size(), kMaxListedFiles);
}

TEST_F(ModConfigs, UnreadableTextIsListedEmpty) {
  // 0xFF and 0xFE cannot occur in UTF-8. The file still appears with its true size of 4 bytes, but
  // its content is given as empty.
  write_file(root_ / "bad.json", "\xFF\xFE{}");
  auto list = list_config_files(data_).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].content, "");
  EXPECT_EQ(list[0].size_bytes, 4u);
}

struct PathCase {
  const char* rel_path;
  const char* error;
};

// Joins the fixture with the parameter, so every PathCase runs as a test of its own with a fresh
// data folder.
class SavePath : public ModConfigs, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SavePath, IsRefusedBeforeAnythingIsWritten) {
  const PathCase& c = GetParam();
  // The content is valid JSON, so the path is the only ground for refusal. fs::is_empty below
  // throws on a missing path, so the test also relies on ModConfig having been created by the
  // refused save.
  auto saved = save_config_file(data_, c.rel_path, "{}");
  ASSERT_FALSE(saved.ok()) << c.rel_path;
  EXPECT_EQ(saved.error(), c.error) << c.rel_path;
  // Only the empty ModConfig folder may be left behind.
  EXPECT_TRUE(fs::is_empty(root_));
}

// Path parts are judged from the left: "nul/../x.json" reports the reserved name before it gets to
// "..". A reserved name counts in folders and with an extension too, as in "LPT1.txt". A leading
// single slash and a drive without a slash, "C:x.json", are invalid paths, while "C:/x.json" and
// "//server" get the "must be relative" message.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavePath,
    ::testing::Values(
        PathCase{"", "Config path cannot be empty"}, PathCase{" \t ", "Config path cannot be empty"},
        PathCase{"C:/x.json", "Config path must be relative"},
        PathCase{"c:\\x.json", "Config path must be relative"},
        PathCase{"\\\\server\\share\\x.json", "Config path must be relative"},
        PathCase{"//server/share/x.json", "Config path must be relative"},
        PathCase{"C:x.json", "Invalid config path"}, PathCase{"../x.json", "Invalid config path"},
        PathCase{"sub\\..\\..\\x.json", "Invalid config path"}, PathCase{"./x.json", "Invalid config path"},
        PathCase{"/x.json", "Invalid config path"}, PathCase{"\\x.json", "Invalid config path"},
        PathCase{"con.json", "Config path uses a reserved system name"},
        PathCase{"sub/aux/x.json", "Config path uses a reserved system name"},
        PathCase{"sub\\LPT1.txt\\x.json", "Config path uses a reserved system name"},
        PathCase{"nul/../x.json", "Config path uses a reserved system name"},
        PathCase{"x.txt", "Config file must have a .json extension"},
        PathCase{"x", "Config file must have a .json extension"},
        PathCase{"sub/.json", "Config file must have a .json extension"}));

TEST_F(ModConfigs, SaveRefusesTheNulAndOversizedContent) {
  // The explicit length of 7 keeps the NUL inside the string; without it the literal would end
  // after "a".
  auto nul = save_config_file(data_, std::string("a\0.json", 7), "{}");
  EXPECT_EQ(nul.error(), "Config path cannot be empty");
  // Spaces alone are not valid JSON either, so the size message shows that the limit is tested
  // before parsing.
  auto big = save_config_file(data_, "a.json", std::string(limits::kModConfig + 1, ' '));
  EXPECT_EQ(big.error(), "Config file exceeds maximum allowed size (2097152 bytes)");
  EXPECT_FALSE(fs::exists(root_ / "a.json"));
}

TEST_F(ModConfigs, SaveStoresThePrettyFormAndReturnsIt) {
  // The path mixes both separators and has blanks at its ends, and the content has its keys out of
  // order and a trailing blank.
  auto saved = save_config_file(data_, " sub\\new/x.json ", R"({"b":1,"a":[]} )");
  ASSERT_TRUE(saved.ok()) << saved.error();
  // Keys come out sorted, with two-space indentation and no final newline.
  const std::string pretty = "{\n  \"a\": [],\n  \"b\": 1\n}";
  EXPECT_EQ(read_file(root_ / "sub" / "new" / "x.json"), pretty);
  // The returned path has its backslash turned round but keeps the outer blanks, although the file
  // itself is stored without them. The size is that of the formatted text, 23 bytes, not of the 15
  // passed in.
  EXPECT_EQ(saved.value(), (ModConfigFile{" sub/new/x.json ", "x.json", pretty.size(), pretty}));

  // Any JSON value is accepted at the top level, not just objects. Both saves go to one file, so
  // the last one remains.
  for (const char* content : {"[1,2]", "42"}) {
    auto other = save_config_file(data_, "scalar.json", content);
    ASSERT_TRUE(other.ok()) << other.error();
  }
  EXPECT_EQ(read_file(root_ / "scalar.json"), "42");
}

TEST_F(ModConfigs, SaveRefusesInvalidJsonAndLeavesFilesAsTheyWere) {
  write_file(root_ / "a.json", "old");
  // An earlier backup must survive a refused save as well as the file itself.
  write_file(root_ / "a.json.bak", "older");
  const std::pair<const char*, const char*> cases[] = {
      {"{", "Invalid JSON syntax: "},
      {"{} x", "Invalid JSON syntax: "},
      {"\xEF\xBB\xBF{}", "Invalid JSON syntax: expected value at line 1 column 1"}};
  for (const auto& [content, error] : cases) {
    auto saved = save_config_file(data_, "a.json", content);
    ASSERT_FALSE(saved.ok()) << content;
    // rfind from position 0 tests for a prefix, since the first two rows leave the parser's own
    // wording open. The third shows that a byte order mark is not skipped but reported as a syntax
    // error.
    EXPECT_EQ(saved.error().rfind(error, 0), 0u) << saved.error();
  }
  EXPECT_EQ(read_file(root_ / "a.json"), "old");
  EXPECT_EQ(read_file(root_ / "a.json.bak"), "older");
}

TEST_F(ModConfigs, FirstOverwriteKeepsABackupThatIsNeverReplaced) {
  write_file(root_ / "a.json", "original");
  ASSERT_TRUE(save_config_file(data_, "a.json", "1").ok());
  // By now the file holds "1", but a.json.bak exists and is left alone, so the backup remains
  // "original".
  ASSERT_TRUE(save_config_file(data_, "a.json", "2").ok());
  EXPECT_EQ(read_file(root_ / "a.json"), "2");
  EXPECT_EQ(read_file(root_ / "a.json.bak"), "original");

  ASSERT_TRUE(save_config_file(data_, "new.json", "4").ok());
  // There was no earlier content, so no backup is made.
  EXPECT_FALSE(fs::exists(root_ / "new.json.bak"));

  // An old file over the listing's size limit is still backed up whole.
  const std::string huge(limits::kModConfig + 1, ' ');
  write_file(root_ / "huge.json", huge);
  ASSERT_TRUE(save_config_file(data_, "huge.json", "5").ok());
  EXPECT_EQ(read_file(root_ / "huge.json"), "5");
  EXPECT_EQ(read_file(root_ / "huge.json.bak"), huge);
}

TEST_F(ModConfigs, NamesDifferingInCaseKeepTheirOwnBackups) {
  write_file(root_ / "b.json", "lower");
  write_file(root_ / "b.JSON", "upper");
  // On a volume that ignores case both writes reach the same file, which then reads "upper", and
  // the test has nothing to tell apart.
  if (read_file(root_ / "b.json") != "lower") GTEST_SKIP() << "case-insensitive volume";
  ASSERT_TRUE(save_config_file(data_, "b.json", "1").ok());
  ASSERT_TRUE(save_config_file(data_, "b.JSON", "2").ok());
  // The backup name adds ".bak" to the full file name, so the two names stay distinct.
  EXPECT_EQ(read_file(root_ / "b.json.bak"), "lower");
  EXPECT_EQ(read_file(root_ / "b.JSON.bak"), "upper");
}

TEST_F(ModConfigs, SaveFailsUntouchedWhenTheBackupCannotBeMade) {
  // A pipe has no bytes to copy: the old content cannot be kept, so nothing is replaced.
  fs::create_directories(root_);
  // A blocking open of a pipe that has no writer would wait forever, so the save has to fail
  // without such an open.
  ASSERT_EQ(::mkfifo((root_ / "pipe.json").c_str(), 0644), 0);
  auto saved = save_config_file(data_, "pipe.json", "{}");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("Failed to back up config file: ", 0), 0u) << saved.error();
  // The pipe must still be there: a failed backup stops the save before the target is replaced.
  EXPECT_TRUE(fs::is_fifo(root_ / "pipe.json"));
  EXPECT_FALSE(fs::exists(root_ / "pipe.json.bak"));
}

TEST_F(ModConfigs, SaveNeverWritesThroughALink) {
  fs::create_directories(data_ / "outside");
  fs::create_directories(root_);
  // The link sits inside ModConfig, so "linked/x.json" passes as a relative path, yet following it
  // would write into data_/outside.
  fs::create_directory_symlink(data_ / "outside", root_ / "linked");
  auto saved = save_config_file(data_, "linked/x.json", "{}");
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(fs::exists(data_ / "outside" / "x.json"));
}

TEST_F(ModConfigs, OpeningCreatesTheFolderAndHandsItToTheFileManager) {
  const fs::path config = data_ / "config";
  settings::AppSettings s;
  s.game_exe_path = "/nowhere/Hollowfen";
  s.data_path = data_.string();
  ASSERT_TRUE(settings::save_settings(config, s).ok());
  // The opened address is expected in this file, which the environment variable names, so the test
  // can read it back.
  const fs::path log = data_ / "opened.txt";
  ::setenv("HFM_TEST_OPEN_LOG", log.c_str(), 1);
  auto opened = open_mod_configs_folder(config);
  ::unsetenv("HFM_TEST_OPEN_LOG");
  // The variable is already unset here, because a failing ASSERT returns at once and would leave
  // it set for later tests.
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Nothing before the call created this folder, so opening it did.
  EXPECT_TRUE(fs::is_directory(root_));
  EXPECT_EQ(read_file(log), "file://" + root_.string() + "\n");

  // With the data folder taken out of the saved settings, the same call must report that nothing
  // is configured.
  s.data_path.reset();
  ASSERT_TRUE(settings::save_settings(config, s).ok());
  EXPECT_EQ(open_mod_configs_folder(config).error(), std::string(settings::kNotConfigured));
}

}  // namespace
}  // namespace hfm::mod_configs
