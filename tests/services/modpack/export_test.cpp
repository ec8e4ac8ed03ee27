/*
 * Turns stored profiles into modpack manifests and files, and checks the result by reading it
 * back. BuildManifestTest calls the manifest builder alone, to see how profile ids, installed mods
 * and pins merge into rows. ExportTest runs the whole export to a path and opens the output as a
 * zip archive or as manifest JSON. Both work on the folders that FoldersTest sets up for the test,
 * where profiles, mods and config files must be in place before the export is called.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/zip/reader.hpp"
#include "services/modpack/fixture.hpp"

namespace hfm::modpack::testing {
namespace {

class BuildManifestTest : public FoldersTest {
 protected:
  // Passes no description, so a manifest built here can only have one if the builder takes it from
  // somewhere else.
  Result<ModpackManifest> build(const std::string& id, std::optional<std::string> pack = {},
                                std::optional<std::string> author = {}, bool configs = false) {
    return build_profile_manifest(config_, data_, id, pack, author, std::nullopt, configs);
  }
};

TEST_F(BuildManifestTest, RowsComeFromTheInstalledModsAndThePins) {
  add_mod("mymod.zip", "mymod", "2.0.0", true, "My Mod");
  add_mod("beta.zip", "beta", "1.0.0", false);
  add_mod("pinned.zip", "pinned", "3.0.0");
  // The ids cover the ways a row gets its version. beta is installed but disabled and still gives
  // 1.0.0; MyMod matches mymod whatever the letter case; the pin 2.5.0 beats the installed 3.0.0
  // of pinned; pinnedghost is not installed and has its pin alone; ghost has neither, so its
  // version stays empty.
  store_profile("p", {"beta", "MyMod", "ghost", "pinnedghost", "pinned", "Upper"},
                {{"pinnedghost", "0.9.0"}, {"pinned", "2.5.0"}, {"Upper", "1.0.0"}});
  auto m = build("p");
  ASSERT_TRUE(m.ok()) << m.error();
  struct Want {
    std::string modid, name;
    std::optional<std::string> version;
    bool pinned;
    std::optional<std::string> side;
  };
  // Sorted by lower-cased name; the installed mod's own id and name replace the profile's.
  const std::vector<Want> want = {
      {"beta", "beta", "1.0.0", false, "both"},
      {"ghost", "ghost", std::nullopt, false, std::nullopt},
      {"mymod", "My Mod", "2.0.0", false, "both"},
      {"pinned", "pinned", "2.5.0", true, "both"},
      {"pinnedghost", "pinnedghost", "0.9.0", true, std::nullopt},
      {"Upper", "Upper", std::nullopt, false, std::nullopt},  // a pin under a capital key is not found
  };
  // The loop indexes both lists, so a shorter result has to end the test here. Order matters too:
  // compared byte by byte, "My Mod" and "Upper" would come before "beta".
  ASSERT_EQ(m->mods.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = m->mods[i];
    EXPECT_EQ(r.modid, want[i].modid) << i;
    EXPECT_EQ(r.name, want[i].name) << i;
    EXPECT_EQ(r.version, want[i].version) << i;
    EXPECT_EQ(r.pinned, want[i].pinned) << i;
    EXPECT_EQ(r.side, want[i].side) << i;
  }
  // store_profile gives the profile the notes "my notes"; they must not turn up as the pack's
  // description.
  EXPECT_EQ(m->description, std::nullopt);
  EXPECT_TRUE(m->created_at.starts_with("unix:17") || m->created_at.starts_with("unix:1")) << m->created_at;
}

TEST_F(BuildManifestTest, SortIsStableOnEqualLowerCaseNames) {
  // None of these mods is installed, so each name is the id itself. "Alpha" and "alpha" compare
  // equal once lower-cased and must keep the order they have in the profile.
  store_profile("p", {"beta", "Alpha", "alpha"});
  auto m = build("p");
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->mods.size(), 3u);
  EXPECT_EQ(m->mods[0].name, "Alpha");
  EXPECT_EQ(m->mods[1].name, "alpha");
  EXPECT_EQ(m->mods[2].name, "beta");
}

TEST_F(BuildManifestTest, BlankTextsFallBack) {
  store_profile("p", {});
  auto m = build("p", "   ", " \t");
  ASSERT_TRUE(m.ok());
  // A blank pack name gives way to the profile's name, which store_profile sets to the id. A blank
  // author becomes absent, not an empty string.
  EXPECT_EQ(m->name, "p");
  EXPECT_EQ(m->author, std::nullopt);
  EXPECT_TRUE(m->mods.empty());
  // Text that is not blank loses its outer spaces.
  EXPECT_EQ(build("p", "  Pack  ", " Me ")->name, "Pack");
  EXPECT_EQ(build("nope").error(), "Profile 'nope' not found");
}

// Exports the profile "p" through the public entry point. The tests vary the destination and the
// config flag, then inspect what lies on disk.
class ExportTest : public FoldersTest {
 protected:
  Result<ModpackManifest> run(const stdfs::path& dest, bool configs) {
    ExportArgs a;
    a.profile_id = "p";
    a.dest_path = dest.string();
    a.pack_name = "Pack";
    a.include_configs = configs;
    return export_modpack_archive(config_, data_, a);
  }
  // Entry names of the archive at `path`, or nothing when it is not a zip archive.
  std::optional<std::vector<std::string>> entries(const stdfs::path& path) {
    // Opening fails for plain JSON, which is how the format test tells a bare manifest from an
    // archive whatever the file is called.
    auto a = zip::Archive::open_file(path);
    if (!a.ok()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& e : a->entries()) names.push_back(e.name);
    return names;
  }
  void SetUp() override {
    // The base has to run first: it creates the folders and saves the settings that storing a
    // profile works with.
    FoldersTest::SetUp();
    // No mod "a" is installed; a profile can be exported without its mods.
    store_profile("p", {"a"});
  }
};

TEST_F(ExportTest, FormatFollowsTheFlagAndTheExtension) {
  write_file(mod_configs() / "a.json", R"({"x":1})");
  write_file(mod_configs() / "sub" / "b.json", R"({"y":2})");

  // Config files exist during all three exports, so an empty list in the first two comes from the
  // flag and not from an empty folder.
  auto bare = run(root_ / "out.hfmpack.json", false);
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_FALSE(entries(root_ / "out.hfmpack.json"));
  EXPECT_EQ(parse_manifest_json(read_file(root_ / "out.hfmpack.json")).value(), bare.value());

  // The extension is matched without regard to case, and a zip name alone is enough to get an
  // archive.
  auto zip_name = run(root_ / "out.ZIP", false);
  ASSERT_TRUE(zip_name.ok());
  EXPECT_EQ(entries(root_ / "out.ZIP"), std::vector<std::string>{"manifest.json"});
  EXPECT_TRUE(zip_name->included_configs.empty());

  // Configs need an archive to hold them, so the flag wins over the .json name. The manifest lists
  // paths relative to ModConfig, while the entry names carry that folder as a prefix.
  auto with_configs = run(root_ / "configs.json", true);
  ASSERT_TRUE(with_configs.ok());
  EXPECT_EQ(with_configs->included_configs, (std::vector<std::string>{"a.json", "sub/b.json"}));
  EXPECT_EQ(entries(root_ / "configs.json"),
            (std::vector<std::string>{"manifest.json", "ModConfig/a.json", "ModConfig/sub/b.json"}));
}

TEST_F(ExportTest, BundleManifestIsTheResultAndConfigsAreUnchanged) {
  // The odd spacing is deliberate: parsing the file and writing it again would change these bytes.
  write_file(mod_configs() / "a.json", "{ \"x\" : 1 }");
  auto m = run(root_ / "b.zip", true);
  ASSERT_TRUE(m.ok());
  auto archive = zip::Archive::open_file(root_ / "b.zip");
  ASSERT_TRUE(archive.ok());
  auto read = [&](std::string_view name) {
    auto r = archive->open_entry(*archive->find(name));
    return zip::read_zip_entry_limited(r.value(), 1 << 20, "x").value();
  };
  // The manifest returned to the caller must be the one written, byte for byte, including the
  // config list filled in during the export.
  EXPECT_EQ(read("manifest.json"), manifest_pretty_json(m.value()));
  EXPECT_EQ(read("ModConfig/a.json"), "{ \"x\" : 1 }");
}

TEST_F(ExportTest, MissingModConfigGivesManifestAlone) {
  // SetUp does not create ModConfig. Asking for configs when the folder is absent is no error.
  auto m = run(root_ / "b.zip", true);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_TRUE(m->included_configs.empty());
  EXPECT_EQ(entries(root_ / "b.zip"), std::vector<std::string>{"manifest.json"});
}

TEST_F(ExportTest, FailedExportKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const stdfs::path out = root_ / "out" / "b.zip";
  // The folder is made read-only next, so a temporary file cannot be created beside the old
  // bundle.
  write_file(out, "old bundle");
  ::chmod(out.parent_path().c_str(), 0555);
  // The result is kept and judged only after the permissions are restored, because a failing
  // ASSERT returns at once and would leave a folder that later runs cannot empty.
  auto m = run(out, true);
  ::chmod(out.parent_path().c_str(), 0755);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().starts_with("Failed to create temp file")) << m.error();
  EXPECT_EQ(read_file(out), "old bundle");
  EXPECT_EQ(tree(out.parent_path()), std::vector<std::string>{"b.zip"});
}

TEST_F(ExportTest, WhatTheImportWouldRefuseIsNotExported) {
  // Two quotes and 1,999,998 letters make a valid JSON string of 2,000,000 bytes. Ten such files
  // (20,000,000) fit into the total of 20,971,520 and eleven (22,000,000) do not.
  const std::string big = "\"" + std::string(2000000 - 2, 'x') + "\"";
  struct Case {
    std::string name;
    std::size_t files;
    std::string body;
    std::string message;
  };
  // The first two cases hold valid JSON, so only the limit can refuse them. In "{nope" the fault
  // is at column 2, where a quoted key has to start.
  const std::vector<Case> cases = {
      {"251 files", 251, "{}", "Modpack exceeds maximum allowed bundled config files (250)"},
      {"22 MB in all", 11, big, "Bundled configs exceed maximum total size (20971520 bytes)"},
      {"not JSON", 1, "{nope",
       "Bundled config 'f0.json' is not valid JSON: key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files from the case before would add to this one; after the 251 files, the count limit would
    // hide the other messages.
    stdfs::remove_all(mod_configs());
    for (std::size_t i = 0; i < c.files; ++i)
      write_file(mod_configs() / ("f" + std::to_string(i) + ".json"), c.body);
    auto m = run(root_ / "b.zip", true);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), c.message);
    EXPECT_FALSE(stdfs::exists(root_ / "b.zip"));
  }
  // 250 files are within the limits.
  stdfs::remove_all(mod_configs());
  for (int i = 0; i < 250; ++i) write_file(mod_configs() / ("f" + std::to_string(i) + ".json"), "{}");
  auto within = run(root_ / "b.zip", true);
  ASSERT_TRUE(within.ok()) << within.error();
  // The import side takes the largest allowed bundle back and reports the number of files it
  // wrote.
  EXPECT_EQ(restore_bundled_configs(read_file(root_ / "b.zip"), root_ / "elsewhere").value(), 250u);
}

TEST_F(ExportTest, ModCountAndShareCodeLengthFollowTheImport) {
  std::vector<std::string> many;
  for (int i = 0; i < 501; ++i) many.push_back("m" + std::to_string(i));
  store_profile("many", many);
  // Ids that do not compress: 500 of them make a code of about 750 KB.
  std::vector<std::string> long_ids;
  // A fixed seed gives the same ids in each run. The unsigned product wraps modulo 2^32, which the
  // generator relies on, and the shift by 16 skips the low bits, whose patterns repeat quickly and
  // could compress.
  std::uint32_t x = 12345;
  for (int i = 0; i < 500; ++i) {
    std::string id;
    for (int k = 0; k < 1500; ++k) {
      x = x * 1103515245u + 12345u;
      id += "abcdefghijklmnopqrstuvwxyz0123456789"[(x >> 16) % 36];
    }
    long_ids.push_back(std::move(id));
  }
  store_profile("long", long_ids);

  // Building succeeds for both profiles; the limits apply only when the manifest is encoded or
  // exported.
  auto code_of = [&](const std::string& id) {
    auto m = build_profile_manifest(config_, data_, id, std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(m.ok());
    auto code = encode_share_code(m.value());
    return code.ok() ? std::string("<ok>") : code.error();
  };
  // 501 mods fail on the count. The other profile has exactly 500, passes that check and so
  // reaches the one on length.
  EXPECT_EQ(code_of("many"), "Modpack exceeds maximum allowed mod count (500)");
  EXPECT_EQ(code_of("long"), "Share code exceeds maximum allowed length (524288 bytes)");
  ExportArgs a;
  a.profile_id = "many";
  a.dest_path = (root_ / "many.json").string();
  EXPECT_EQ(export_modpack_archive(config_, data_, a).error(),
            "Modpack exceeds maximum allowed mod count (500)");
  EXPECT_FALSE(stdfs::exists(root_ / "many.json"));
}

TEST_F(ExportTest, ConfigLeftOutOfTheBundleIsNotListed) {
  // Root ignores file modes, so the locked file would be bundled and the expectation below would
  // not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_file(mod_configs() / "a.json", "{}");
  write_file(mod_configs() / "locked.json", "{}");
  ::chmod((mod_configs() / "locked.json").c_str(), 0);
  // An unreadable config is left out and the export goes on, unlike one with invalid JSON, which
  // fails it. The manifest's list has to agree with the entries, or it would name a file the
  // bundle lacks.
  auto m = run(root_ / "b.zip", true);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->included_configs, std::vector<std::string>{"a.json"});
  EXPECT_EQ(entries(root_ / "b.zip"), (std::vector<std::string>{"manifest.json", "ModConfig/a.json"}));
}

}  // namespace
}  // namespace hfm::modpack::testing
