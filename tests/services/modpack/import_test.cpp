#include <gtest/gtest.h>

#include <memory>

#include "foundation/fs/temp_files.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/modpack/fixture.hpp"
#include "support/crash_steps.hpp"
#include "support/fake_moddb/cdn_server.hpp"

namespace hfm::modpack::testing {
namespace {

// Fake mod database mods: 1 "Simple Ruins 1" (simpleruins1, 1.1.0 and 1.0.0),
// 2 "Rustic Ruins 2" (rusticruins2, 1.2.0 to 1.0.0), 5 "Glowing Ruins 5" (glowingruins5).
class ImportTest : public FoldersTest {
 protected:
  static void SetUpTestSuite() {
    cdn_ = std::make_unique<hfm::testing::CdnServer>(20);
    cdn_->server().export_env();
  }
  static void TearDownTestSuite() { cdn_.reset(); }
  void SetUp() override {
    FoldersTest::SetUp();
    cdn_->script("[]");
    cdn_->server().clear_log();
    moddb_ = std::make_unique<moddb::ModDbState>(cdn_->client());
    add_mod("SimpleRuins1.zip", "SimpleRuins1", "1.0.0");
    add_mod("rustic.zip", "rusticruins2", "1.0.0", false);
    add_mod("glowing.zip", "glowingruins5", "1.1.0", false);
    add_mod("other.zip", "othermod", "1.0.0");
  }

  static ModpackManifest pack() {
    ModpackManifest m = sample_manifest({row("simpleruins1", "9.9.9"), row("rusticruins2", "1.1.0", true),
                                         row("glowingruins5", "1.1.0", true), row("nosuchmod", "1.0.0"),
                                         row("RusticRuins2", "1.2.0", true)});
    m.description = "Pack notes";
    m.game_version = "1.20.0";
    return m;
  }
  std::string code() const { return encode_share_code(pack()).value(); }

  Result<ImportResult> apply(const std::string& source, std::optional<std::string> hash, bool restore = false,
                             std::optional<std::string> name = {}) {
    return apply_modpack_import(config_, *moddb_, {},
                                ApplyArgs{source, std::move(name), restore, std::move(hash)});
  }
  std::vector<std::string> folder(bool enabled) const {
    auto all = tree(data_ / (enabled ? "Mods" : "ModsDisabled"));
    return all;
  }

  static std::unique_ptr<hfm::testing::CdnServer> cdn_;
  std::unique_ptr<moddb::ModDbState> moddb_;
};
std::unique_ptr<hfm::testing::CdnServer> ImportTest::cdn_;

TEST_F(ImportTest, PreviewClassifiesEveryRowAndWritesNothing) {
  const auto before = tree(root_);
  auto preview = preview_modpack_import(config_, *moddb_, code());
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(tree(root_), before);
  EXPECT_EQ(preview->manifest, pack());
  EXPECT_FALSE(preview->has_configs);
  EXPECT_EQ(preview->manifest_hash, manifest_hash(pack()).value());
  using I = ModpackPreviewItem;
  const std::vector<I> want = {
      // Installed under another letter case; unpinned, so any version will do.
      I{"simpleruins1", "simpleruins1", "9.9.9", "1.0.0", std::nullopt, "SimpleRuins1.zip", "installed"},
      // Pinned to a version other than the installed one: the mod database's release and name.
      I{"rusticruins2", "Rustic Ruins 2", "1.1.0", "1.1.0",
        "https://cdn.hollowfen.net/files/2/rusticruins_1.1.0.zip", "rusticruins_1.1.0.zip", "downloadable"},
      // Pinned and installed (disabled) in exactly that version.
      I{"glowingruins5", "glowingruins5", "1.1.0", "1.1.0", std::nullopt, "glowing.zip", "installed"},
      I{"nosuchmod", "nosuchmod", "1.0.0", std::nullopt, std::nullopt, std::nullopt, "missing"},
      I{"RusticRuins2", "Rustic Ruins 2", "1.2.0", "1.2.0",
        "https://cdn.hollowfen.net/files/2/rusticruins_1.2.0.zip", "rusticruins_1.2.0.zip", "downloadable"},
  };
  EXPECT_EQ(preview->items, want);
}

TEST_F(ImportTest, UnreachableModDbMakesRowsMissingNotAFailure) {
  cdn_->script(R"([{"path": "/api/mod/*", "status": 503}])");
  auto preview = preview_modpack_import(config_, *moddb_, code());
  ASSERT_TRUE(preview.ok()) << preview.error();
  std::vector<std::string> statuses;
  for (const auto& item : preview->items) statuses.push_back(item.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"installed", "missing", "installed", "missing", "missing"}));
}

TEST_F(ImportTest, ApplyCreatesTheActiveProfileAndArrangesTheFolders) {
  auto result = apply(code(), "  " + unicode::ascii_upper(manifest_hash(pack()).value()) + "\n");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->downloaded_count, 2u);
  EXPECT_EQ(result->skipped_missing, std::vector<std::string>{"nosuchmod"});
  EXPECT_EQ(result->restored_configs, 0u);
  const profiles::ModProfile& p = result->profile;
  EXPECT_EQ(p.id, "sample-pack");
  EXPECT_EQ(p.name, "Sample Pack");
  // One entry per mod whatever its letter case; the later pinned row's version wins.
  EXPECT_EQ(p.enabled_modids, (std::vector<std::string>{"simpleruins1", "rusticruins2", "glowingruins5"}));
  EXPECT_EQ(p.settings.pinned_mod_versions,
            (std::map<std::string, std::string>{{"glowingruins5", "1.1.0"}, {"rusticruins2", "1.2.0"}}));
  EXPECT_EQ(p.settings.game_version, "1.20.0");
  EXPECT_EQ(p.settings.notes, "Pack notes");
  EXPECT_EQ(p.settings.source_url, std::nullopt);
  // Only the active profile is stored; what loading fills in (the built-in repository,
  // detected paths) stays out of the file.
  auto stored = json::decode_json<settings::AppSettings>(read_file(config_ / "settings.json"));
  ASSERT_TRUE(stored.ok()) << stored.error();
  settings::AppSettings want;
  want.data_path = data_.string();
  want.active_profile_id = "sample-pack";
  EXPECT_EQ(stored.value(), want);
  // Of the three archives of rusticruins2 only the pinned release is enabled; the other
  // copies and the unlisted mod are disabled, never deleted.
  EXPECT_EQ(folder(true),
            (std::vector<std::string>{"SimpleRuins1.zip", "glowing.zip", "rusticruins_1.2.0.zip"}));
  EXPECT_EQ(folder(false), (std::vector<std::string>{"other.zip", "rustic.zip", "rusticruins_1.1.0.zip"}));

  auto again = apply(code(), std::nullopt, false, "  ");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->profile.id, "sample-pack-2");
  EXPECT_EQ(again->profile.name, "Sample Pack");
}

TEST_F(ImportTest, NothingChangesBeforeTheDownloads) {
  const auto profiles_before = stored_profiles();
  const auto before = tree(root_);
  auto changed = apply(code(), manifest_hash(sample_manifest()).value());
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "Modpack content changed since preview. Please inspect again.");
  EXPECT_EQ(tree(root_), before);
  for (const auto& r : cdn_->server().requests()) EXPECT_EQ(r.host, "mods.hollowfen.net") << r.target;

  // The first failed download ends the apply and names its mod; the download before it
  // is not left behind, and nothing else changed.
  cdn_->script(R"([{"host": "cdn.hollowfen.net", "path": "/files/2/rusticruins_1.2.0.zip", "status": 500}])");
  auto failed = apply(code(), std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "Failed to download RusticRuins2: Download failed with HTTP 500 Internal Server Error");
  EXPECT_EQ(stored_profiles(), profiles_before);
  EXPECT_EQ(settings::load_settings(config_)->active_profile_id, std::nullopt);
  EXPECT_EQ(tree(root_), before);

  // So does a failed config restore after the downloads.
  const stdfs::path bundle = root_ / "pack.zip";
  write_file(bundle, make_bundle({{"manifest.json", manifest_pretty_json(pack())},
                                  {"ModConfig/a.json", "{}"},
                                  {"ModConfig/b.json", "{nope"}}));
  const auto with_bundle = tree(root_);
  cdn_->script("[]");
  auto bad_config = apply(bundle.string(), std::nullopt, true);
  ASSERT_FALSE(bad_config.ok());
  EXPECT_EQ(bad_config.error().rfind("Bundled config 'b.json' is not valid JSON: ", 0), 0u)
      << bad_config.error();
  EXPECT_EQ(tree(root_), with_bundle);
  EXPECT_EQ(stored_profiles(), profiles_before);
}

TEST_F(ImportTest, BundleRestoresConfigsFromTheHashedBytesOnlyWhenAsked) {
  const stdfs::path bundle = root_ / "pack.hfmpack.zip";
  write_file(bundle, make_bundle({{"manifest.json", manifest_pretty_json(sample_manifest({}))},
                                  {"ModConfig/a.json", R"({"from":"bundle"})"}}));
  auto preview = preview_modpack_import(config_, *moddb_, bundle.string());
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_TRUE(preview->has_configs);

  auto skipped = apply(bundle.string(), preview->manifest_hash, false);
  ASSERT_TRUE(skipped.ok()) << skipped.error();
  EXPECT_EQ(skipped->restored_configs, 0u);
  EXPECT_FALSE(stdfs::exists(mod_configs() / "a.json"));

  auto restored = apply(bundle.string(), preview->manifest_hash, true);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->restored_configs, 1u);
  EXPECT_EQ(read_file(mod_configs() / "a.json"), "{\n  \"from\": \"bundle\"\n}");
  // A pack that lists no available mod disables every installed one.
  EXPECT_TRUE(folder(true).empty());

  // A share code never restores, whatever the flag says.
  stdfs::remove_all(mod_configs());
  auto from_code = apply(encode_share_code(sample_manifest({})).value(), std::nullopt, true);
  ASSERT_TRUE(from_code.ok());
  EXPECT_EQ(from_code->restored_configs, 0u);
  EXPECT_FALSE(stdfs::exists(mod_configs() / "a.json"));
}

TEST_F(ImportTest, ImportKilledAtAnyStepLeavesTheOldStateOrTheNew) {
  write_file(mod_configs() / "a.json", "mine");
  const stdfs::path bundle = root_ / "pack.zip";
  write_file(bundle, make_bundle({{"manifest.json", manifest_pretty_json(pack())},
                                  {"ModConfig/a.json", R"({"k":1})"},
                                  {"ModConfig/b.json", "[]"}}));
  (void)stored_profiles();  // profiles.json as a player has it
  const stdfs::path start = root_.string() + "-start";
  stdfs::remove_all(start);
  stdfs::copy(root_, start, stdfs::copy_options::recursive);
  const auto before = hfm::testing::folder_state(root_);

  const auto runs = hfm::testing::kill_at_every_step(
      root_, start,
      [&] {
        moddb::ModDbState moddb(cdn_->client());
        return apply_modpack_import(config_, moddb, {}, ApplyArgs{bundle.string(), std::nullopt, true, {}})
            .ok();
      },
      [&] {
        // What the application does at start-up: the journal first, then the sweep.
        EXPECT_TRUE(profiles::finish_interrupted_profile_change(config_).ok());
        for (const stdfs::path& dir : {config_, data_ / "Mods", data_ / "ModsDisabled"})
          fs::remove_leftover_temp_files(dir);
        fs::remove_leftover_temp_files(mod_configs(), 8);
      });
  EXPECT_EQ(settings::load_settings(config_)->active_profile_id, "sample-pack");
  EXPECT_EQ(read_file(mod_configs() / "a.json.bak"), "mine");
  // Two downloads, then the journal, five files renamed into place, the profile, the
  // moves, the active profile and the journal's removal.
  ASSERT_GE(runs.killed.size(), 12u);
  for (std::size_t i = 0; i < runs.killed.size(); ++i) {
    const bool old_or_new = runs.killed[i] == before || runs.killed[i] == runs.finished;
    EXPECT_TRUE(old_or_new) << "killed after step " << i + 1;
    // Killed during the downloads: as before; once the journal is written: finished.
    EXPECT_EQ(runs.killed[i] == before, i < 2) << "killed after step " << i + 1;
  }
}

TEST_F(ImportTest, RemoteImportRecordsItsAddress) {
  const stdfs::path body = root_ / "served.json";
  write_file(body, manifest_compact_json(sample_manifest({row("simpleruins1")})));
  cdn_->script(R"([{"host": "hollowfen.net", "path": "/packs/p.json", "body_file": ")" + body.string() +
               "\"}]");
  // The loopback server stands for a public host here.
  setenv("HFM_TEST_PUBLIC_PEERS", "127.0.0.1", 1);
  auto result = apply("  https://hollowfen.net/packs/p.json ", std::nullopt, false, "Synced");
  unsetenv("HFM_TEST_PUBLIC_PEERS");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->profile.settings.source_url, "https://hollowfen.net/packs/p.json");
  EXPECT_EQ(result->profile.name, "Synced");
  EXPECT_EQ(stored_profiles().back().settings.source_url, "https://hollowfen.net/packs/p.json");
}

}  // namespace
}  // namespace hfm::modpack::testing
