/*
 * Writes zip archives with known entries and checks what the mod listing makes of them. The
 * ReadModArchive tests look at one archive at a time: which modinfo.json and modicon.png entries
 * are accepted, and how many bytes are read to find them. The ScanLocalMods tests fill Mods and
 * ModsDisabled and check which files are listed and in what order. The last test goes through
 * list_local_mods, which finds the data folder from saved settings.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/local_mods/archive_reader.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/settings/settings.hpp"
#include "zip_fixture.hpp"

namespace hfm::local_mods {
namespace {

namespace stdfs = std::filesystem;
using testing::fresh_dir;
using testing::Item;
using testing::make_zip;
using testing::png_bytes;
using testing::write_file;

// modinfo.json text of exactly `size` bytes naming the mod "big".
std::string modinfo_of_size(std::size_t size) {
  // The fixed parts take 21 and 2 bytes, so a size of 262144 gets 262121 spaces between them. A
  // size below 23 would wrap the unsigned subtraction.
  const std::string head = R"({"name":"big","pad":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

TEST(ReadModArchive, FindsMetadataAndIcon) {
  const std::string good = R"({"name":"Good"})";
  // Carries the JPEG signature under the icon's name, so that the content and not the name has to
  // decide.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 not a png";
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::string name;  // "f" when no metadata is found
    bool icon;
  };
  // An unusable entry does not end the search: a broken root modinfo.json gives way to a nested
  // one, and a JPEG at the root to a PNG further down. The metadata limit of 262144 bytes is
  // inclusive. The oversized icon is 12 + 2097152 bytes and starts with a valid PNG signature, so
  // its size alone rules it out.
  const Case cases[] = {
      {"root entries", {{"modinfo.json", good}, {"modicon.png", png_bytes()}}, "Good", true},
      {"only a nested modinfo", {{"MyMod/", ""}, {"MyMod/modinfo.json", good}}, "Good", false},
      {"broken root, valid inner", {{"modinfo.json", "{"}, {"inner/modinfo.json", good}}, "Good", false},
      {"upper-case root name found by the walk", {{"MODINFO.JSON", good}}, "Good", false},
      {"backslash is no folder separator", {{"MyMod\\modinfo.json", good}}, "f", false},
      {"a name merely ending in modinfo.json", {{"notmodinfo.json", good}}, "f", false},
      {"link entries are skipped",
       {{"modinfo.json", good, true}, {"modicon.png", png_bytes(), true}},
       "f",
       false},
      {"duplicate key makes it unusable", {{"modinfo.json", R"({"modid":"a","modid":"b"})"}}, "f", false},
      {"modinfo.json of exactly the limit", {{"modinfo.json", modinfo_of_size(262144)}}, "big", false},
      {"modinfo.json one byte over", {{"modinfo.json", modinfo_of_size(262145)}}, "f", false},
      {"JPEG at the root, PNG deeper", {{"modicon.png", jpeg}, {"a/b/modicon.png", png_bytes()}}, "f", true},
      {"icon over 2 MiB", {{"modicon.png", png_bytes() + std::string(2097152, '\0')}}, "f", false},
      {"directory entry named like the icon", {{"x/modicon.png/", ""}}, "f", false},
  };
  const auto dir = fresh_dir("read");
  for (const auto& c : cases) {
    const auto path = dir / "f.zip";
    write_file(path, make_zip(c.items));
    const LocalMod m = detail::read_mod_archive(path, "f.zip", true);
    EXPECT_EQ(m.name, c.name) << c.what;
    EXPECT_EQ(m.icon_base64.has_value(), c.icon) << c.what;
    if (c.icon) {
      // Compares the whole data URI, so in the row with two icons it also shows which of them was
      // taken.
      EXPECT_EQ(m.icon_base64, icon_data_uri(png_bytes())) << c.what;
    }
    // No row supplies a description; an empty one also shows that the archive was not taken for an
    // invalid zip, which gets kInvalidZipDescription.
    EXPECT_EQ(m.description, "") << c.what;
  }
}

TEST(ReadModArchive, ReadsOnlyTheDirectoryAndTheTwoEntries) {
  const auto dir = fresh_dir("economy");
  std::vector<Item> items{{"modinfo.json", R"({"name":"N"})"}, {"modicon.png", png_bytes()}};
  // Eight entries of 256 KiB make about 2 MiB of data that the reader has no reason to touch.
  for (int i = 0; i < 8; ++i) {
    // Incompressible filler, so that the archive really is large.
    std::string filler(256 * 1024, '\0');
    for (std::size_t j = 0; j < filler.size(); ++j)
      filler[j] = static_cast<char>((j * 2654435761u + i) >> 13);
    items.push_back({"data/blob" + std::to_string(i), filler});
  }
  const auto path = dir / "big.zip";
  write_file(path, make_zip(items));
  zip::ReadStats stats;
  const LocalMod m = detail::read_mod_archive(path, "big.zip", true, &stats);
  EXPECT_EQ(m.name, "N");
  // Far below the size of one filler entry, so reading even a single blob would break the bound.
  EXPECT_LT(stats.bytes, 16u * 1024) << "of " << stdfs::file_size(path);
}

TEST(ReadModArchive, ManyCandidateEntriesCostABoundedAmount) {
  // Small on disk, large inflated: 2 MiB of zeros per entry named like an icon.
  const auto dir = fresh_dir("candidates");
  std::vector<Item> items{{"modinfo.json", R"({"name":"N"})"}};
  // Zeros lack the PNG signature, so every one of these 64 candidates fails only after some of it
  // has been inflated; in full they would come to 128 MiB.
  for (int i = 0; i < 64; ++i)
    items.push_back({"d" + std::to_string(i) + "/modicon.png", std::string(2 << 20, '\0')});
  // A real icon behind all the false ones: finding it would mean that the search had gone through
  // every candidate.
  items.push_back({"last/modicon.png", png_bytes()});
  const auto path = dir / "many.zip";
  write_file(path, make_zip(items));
  zip::ReadStats stats;
  const LocalMod m = detail::read_mod_archive(path, "many.zip", true, &stats);
  EXPECT_EQ(m.name, "N");
  EXPECT_FALSE(m.icon_base64.has_value());  // the budget ran out before the last candidate
  EXPECT_LT(stats.bytes, stdfs::file_size(path) / 4) << "of " << stdfs::file_size(path);
}

TEST(ScanLocalMods, ListsOnlyPlainZipFiles) {
  const auto data = fresh_dir("plain");
  const auto mods = data / "Mods";
  const std::string archive = make_zip({{"x.txt", "x"}});
  write_file(mods / "Pack.ZIP", archive);
  // The extension decides what is listed, not the content: this text file appears, marked as
  // invalid, while the real archive in notes.txt does not.
  write_file(mods / "text.zip", "just text");
  // Nothing stands before the extension, so this is not taken as an archive name.
  write_file(mods / ".zip", archive);
  write_file(mods / "notes.txt", archive);
  // A folder is left out even though its name ends in .zip and it holds a modinfo.json.
  write_file(mods / "Folder.zip" / "modinfo.json", R"({"name":"unpacked"})");
  stdfs::create_symlink(mods / "Pack.ZIP", mods / "link.zip");

  auto listed = scan_local_mods(data);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Six entries lie in Mods; the bare ".zip", the text file name, the folder and the link drop
  // out.
  ASSERT_EQ(listed->size(), 2u);
  const LocalMod& pack = (*listed)[0];
  EXPECT_EQ(pack.filename, "Pack.ZIP");
  // Without metadata the name comes from the file name. The upper-case ending stays here, whereas
  // "f.zip" in the table above yields "f".
  EXPECT_EQ(pack.name, "Pack.ZIP");
  // Derived from the file name by lower-casing it and dropping the dot.
  EXPECT_EQ(pack.modid, "packzip");
  EXPECT_TRUE(pack.enabled);
  const LocalMod& text = (*listed)[1];
  EXPECT_EQ(text.filename, "text.zip");
  EXPECT_EQ(text.version, "0.0.0");
  EXPECT_EQ(text.side, "Universal");
  EXPECT_EQ(text.description, kInvalidZipDescription);
}

TEST(ScanLocalMods, MissingFoldersListNothing) {
  const auto data = fresh_dir("missing");
  auto listed = scan_local_mods(data);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  // A plain file in the folder's place is treated like a missing folder and is not an error.
  write_file(data / "Mods", "a file, not a folder");
  listed = scan_local_mods(data);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

TEST(ScanLocalMods, SortsByLowerCasedNameEnabledFirstOnTies) {
  const auto data = fresh_dir("sort");
  auto named = [](const std::string& name) {
    // The name is pasted in unescaped, so it must not contain quotes or backslashes.
    return make_zip({{"modinfo.json", R"({"name":")" + name + "\"}"}});
  };
  write_file(data / "Mods" / "1.zip", named("gamma"));
  write_file(data / "Mods" / "2.zip", named("Beta"));
  write_file(data / "ModsDisabled" / "3.zip", named("alpha"));
  // The same file name in both folders gives two separate entries.
  write_file(data / "ModsDisabled" / "same.zip", named("Twin"));
  write_file(data / "Mods" / "same.zip", named("twin"));
  write_file(data / "Mods" / "4.zip", named("alph"));
  // Many archives, so that they are read in parallel and the order still holds.
  for (int i = 0; i < 40; ++i)
    write_file(data / "ModsDisabled" / ("z" + std::to_string(i) + ".zip"), named("zz"));

  auto listed = scan_local_mods(data);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Six named archives and the 40 fillers.
  ASSERT_EQ(listed->size(), 46u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 6; ++i) names.push_back((*listed)[i].name);
  // By bytes "Beta" would come before "alph" and "Twin" before "twin". Lower-casing puts Beta
  // third and makes the twins equal, and then the enabled one goes first.
  EXPECT_EQ(names, (std::vector<std::string>{"alph", "alpha", "Beta", "gamma", "twin", "Twin"}));
  EXPECT_TRUE((*listed)[4].enabled);
  EXPECT_FALSE((*listed)[5].enabled);
  for (std::size_t i = 6; i < listed->size(); ++i) {
    EXPECT_EQ((*listed)[i].name, "zz");
    EXPECT_FALSE((*listed)[i].enabled);
  }
}

TEST(ListLocalMods, NeedsAConfiguredDataFolder) {
  const auto config = fresh_dir("config");
  // Takes the configuration folder, not the data folder; nothing has been saved there yet.
  auto listed = list_local_mods(config);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), settings::kNotConfigured);

  const auto data = fresh_dir("configured");
  write_file(data / "Mods" / "a.zip", make_zip({{"modinfo.json", R"({"modid":"a"})"}}));
  settings::AppSettings s;
  s.data_path = data.string();
  ASSERT_TRUE(settings::save_settings(config, s).ok());
  // The same configuration folder now gives a listing, so the settings are read again on the
  // second call.
  listed = list_local_mods(config);
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].modid, "a");
}

}  // namespace
}  // namespace hfm::local_mods
