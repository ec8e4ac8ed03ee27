/*
 * Builds small zip archives in memory, passes them to restore_bundled_configs with the fixture's
 * data folder, and compares the returned count or error with the files then found on disk. Entries
 * under ModConfig/ become files of the data folder's ModConfig, so several tests first put a
 * player's file there and check what became of it and of its .bak copy. The cases fall into two
 * groups: entries that are passed over one by one, and faults that end the whole restore with the
 * existing files unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/modpack/fixture.hpp"

namespace hfm::modpack::testing {
namespace {

using RestoreTest = FoldersTest;

TEST_F(RestoreTest, HostileEntriesArePassedOverAndNothingLandsOutside) {
  const std::string ok = R"({"k":1})";
  // The last two entries qualify. The suffix is compared without regard to case, so A.JSON counts,
  // while the folder prefix must match exactly, so modconfig/a.json does not. A backslash after
  // the prefix works as a separator: deep\b.json lands in deep/b.json. Mode 0120777 marks an entry
  // as a symbolic link.
  const std::string bundle = make_bundle({
      {"manifest.json", "{}"},
      {"ModConfig/../x.json", ok},
      {"ModConfig/..\\..\\y.json", ok},
      {"ModConfig/sub\\..\\..\\z.json", ok},
      {"ModConfig//abs.json", ok},
      {"ModConfig/\\abs.json", ok},
      {"ModConfig/C:x.json", ok},
      {"ModConfig/C:\\x.json", ok},
      {"ModConfig/CON.json", ok},
      {"ModConfig/sub/aux.json", ok},
      {"ModConfig/a.txt", ok},
      {"ModConfig/a.json.bak", ok},
      {"ModConfig/", ok},
      {"ModConfig/dir/", ok},
      {"modconfig/a.json", ok},
      {"ModConfig/./a.json", ok},
      {"ModConfig/link.json", ok, 0120777},
      {"ModConfig/A.JSON", ok},
      {"ModConfig/deep\\b.json", ok},
  });
  auto n = restore_bundled_configs(bundle, data_);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n.value(), 2u);
  // The listing starts at root_, above the data folder, so an entry such as ..\..\y.json that
  // climbed two levels would show up here as y.json.
  EXPECT_EQ(tree(root_), (std::vector<std::string>{"config/settings.json", "data/ModConfig/A.JSON",
                                                   "data/ModConfig/deep/b.json"}));
}

TEST_F(RestoreTest, NameWithNulRefusesTheWholeArchive) {
  // The writer refuses a NUL in a name; it is put into both headers afterwards.
  std::string bundle = make_bundle({{"ModConfig/a.json", "{}"}, {"ModConfig/n_ul.json", "{}"}});
  // Swapping one byte for another keeps the length, so offsets stored in the archive stay right.
  // Each pass destroys its own match, so the search can restart from the beginning and still ends.
  for (auto at = bundle.find("n_ul"); at != std::string::npos; at = bundle.find("n_ul"))
    bundle[at + 1] = '\0';
  auto n = restore_bundled_configs(bundle, data_);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Invalid zip: Invalid zip archive: entry name contains a NUL byte");
  // a.json is a valid entry that precedes the bad name, yet it is not written either.
  EXPECT_TRUE(tree(mod_configs()).empty());
}

TEST_F(RestoreTest, RewritesAsPrettyJsonAndKeepsTheFirstBackup) {
  write_file(mod_configs() / "a.json", "original");
  ASSERT_EQ(restore_bundled_configs(make_bundle({{"ModConfig/a.json", R"({"k":1})"}}), data_).value(), 1u);
  EXPECT_EQ(read_file(mod_configs() / "a.json"), "{\n  \"k\": 1\n}");
  EXPECT_EQ(read_file(mod_configs() / "a.json.bak"), "original");
  ASSERT_TRUE(restore_bundled_configs(make_bundle({{"ModConfig/a.json", R"({"k":2})"}}), data_).ok());
  EXPECT_EQ(read_file(mod_configs() / "a.json"), "{\n  \"k\": 2\n}");
  // By the second restore a.json held the first bundle's text. Copying that over the .bak would
  // lose the player's own content, so an existing backup is left alone.
  EXPECT_EQ(read_file(mod_configs() / "a.json.bak"), "original");
}

TEST_F(RestoreTest, LaterEntryOfTheSameNameWinsAndLinksNeverCount) {
  write_file(mod_configs() / "a.json", "original");
  const std::string bundle = make_bundle({{"ModConfig/a.json", R"({"v":"link"})", 0120777},
                                          {"ModConfig/a.json", R"({"v":"first"})"},
                                          {"ModConfig\\a.json", R"({"v":"ignored: not under ModConfig/"})"},
                                          {"ModConfig/a.json", R"({"v":"last"})"}});
  ASSERT_TRUE(restore_bundled_configs(bundle, data_).ok());
  EXPECT_EQ(read_file(mod_configs() / "a.json"), "{\n  \"v\": \"last\"\n}");
  // The backup keeps what the file held before the restore, not the bundle's earlier entry.
  EXPECT_EQ(read_file(mod_configs() / "a.json.bak"), "original");
  EXPECT_EQ(tree(mod_configs()), (std::vector<std::string>{"a.json", "a.json.bak"}));
}

TEST_F(RestoreTest, BackupThatCannotBeMadeWritesNothing) {
  // A pipe has no bytes to copy: its old content cannot be kept, so nothing is replaced.
  write_file(mod_configs() / "a.json", "original");
  ASSERT_EQ(::mkfifo((mod_configs() / "pipe.json").c_str(), 0644), 0);
  // a.json precedes the pipe and z.json follows it, so the test shows both that an earlier entry
  // is not left replaced and that a later one is not created.
  const std::string bundle = make_bundle({{"ModConfig/a.json", R"({"k":1})"},
                                          {"ModConfig/pipe.json", R"({"k":2})"},
                                          {"ModConfig/z.json", "[]"}});
  auto n = restore_bundled_configs(bundle, data_);
  ASSERT_FALSE(n.ok());
  // rfind with position 0 can match at the start alone, so a result of 0 means "starts with"; the
  // rest of the message is left open.
  EXPECT_EQ(n.error().rfind("Failed to back up config file: ", 0), 0u) << n.error();
  EXPECT_TRUE(stdfs::is_fifo(mod_configs() / "pipe.json"));
  EXPECT_EQ(read_file(mod_configs() / "a.json"), "original");
  EXPECT_EQ(tree(mod_configs()), (std::vector<std::string>{"a.json", "pipe.json"}));
}

// Having no configs to restore is a success with count 0, not an error.
TEST_F(RestoreTest, EmptyBundleCreatesTheFolder) {
  EXPECT_EQ(restore_bundled_configs(make_bundle({{"manifest.json", "{}"}}), data_).value(), 0u);
  EXPECT_TRUE(stdfs::is_directory(mod_configs()));
  EXPECT_EQ(restore_bundled_configs("not a zip", data_).error().rfind("Invalid zip: ", 0), 0u);
}

// Small entries of deep nesting: `items` numbers, each on a line of its own at the depth's
// indentation once formatted (2 * depth + 3 bytes a line).
std::string deep_array(std::size_t depth, std::size_t items) {
  std::string text(depth, '[');
  // For depth 100 and 20000 items the text is 200 brackets plus 39999 bytes of digits and commas,
  // while the formatted number lines alone take 203 * 20000 = 4060000 bytes.
  for (std::size_t i = 0; i < items; ++i) text += i == 0 ? "0" : ",0";
  return text + std::string(depth, ']');
}

TEST_F(RestoreTest, AnyFailingEntryWritesNothingAtAll) {
  auto many = [](std::size_t n, const std::string& body) {
    std::vector<BundleEntry> entries;
    for (std::size_t i = 0; i < n; ++i)
      entries.push_back({"ModConfig/f" + std::to_string(i) + ".json", body});
    return make_bundle(entries);
  };
  // The size includes the two quotes, so it must be at least 2; quoted(8) holds six x's.
  auto quoted = [](std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; };
  struct Case {
    std::string bundle;
    std::string message;
  };
  // Each bundle breaks one limit and keeps within the others. Eleven strings of 2000000 bytes are
  // each below 2097152 but add up to 22000000, past the total of 20971520. Where a bad entry
  // follows f0.json, the valid f0.json must not have been written by the time the fault is found.
  const std::vector<Case> cases = {
      {many(251, quoted(8)), "Modpack exceeds maximum allowed bundled config files (250)"},
      {many(1, quoted(kMaxBundledConfigBytes + 1)),
       "Bundled config exceeds maximum allowed size (2097152 bytes)"},
      {many(11, quoted(2000000)), "Bundled configs exceed maximum total size (20971520 bytes)"},
      {make_bundle({{"ModConfig/f0.json", "{}"}, {"ModConfig/b.json", "{nope"}}),
       "Bundled config 'b.json' is not valid JSON: key must be a string at line 1 column 2"},
      // About 40 KB that would be written as 4 MB.
      {make_bundle({{"ModConfig/f0.json", "{}"}, {"ModConfig/deep.json", deep_array(100, 20000)}}),
       "Bundled config 'deep.json' exceeds maximum allowed size (2097152 bytes) once formatted"},
      // Each 1.8 MB once formatted: the twelfth passes the total of what is written.
      {many(12, deep_array(100, 9000)), "Bundled configs exceed maximum total size (20971520 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The folder is rebuilt for each case, so files left by one bundle cannot hide or cause a
    // failure in the next.
    stdfs::remove_all(mod_configs());
    write_file(mod_configs() / "f0.json", "mine");
    auto n = restore_bundled_configs(c.bundle, data_);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), c.message);
    // The player's file is as it was, and no backup of it was made.
    EXPECT_EQ(tree(mod_configs()), std::vector<std::string>{"f0.json"});
    EXPECT_EQ(read_file(mod_configs() / "f0.json"), "mine");
  }
  // Within every limit, all of them are written, each formatted.
  stdfs::remove_all(mod_configs());
  // Eleven files of about 1.85 MB make some 20.3 MB, just under the total limit that a twelfth
  // would pass.
  ASSERT_EQ(restore_bundled_configs(many(11, deep_array(100, 9000)), data_).value(), 11u);
  EXPECT_EQ(read_file(mod_configs() / "f3.json").size(),
            json::to_pretty(json::json_value_from_str(deep_array(100, 9000)).value()).size());
}

TEST_F(RestoreTest, ZipBombStopsAtTheLimit) {
  // 64 MiB of blanks compress to about 64 KiB; the read stops one byte past 2 MiB.
  const std::string bomb = make_bundle({{"ModConfig/bomb.json", std::string(64 * limits::kMiB, ' ')}});
  // The archive itself has to be small, so that the refusal can come only from the size of the
  // unpacked entry.
  ASSERT_LT(bomb.size(), 200u * 1024);
  auto n = restore_bundled_configs(bomb, data_);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Bundled config exceeds maximum allowed size (2097152 bytes)");
  EXPECT_TRUE(tree(mod_configs()).empty());
}

}  // namespace
}  // namespace hfm::modpack::testing
