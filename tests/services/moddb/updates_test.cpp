// The update check: which mods are looked up and what their latest-release fields say.
#include "services/moddb/updates.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "services/settings/settings.hpp"
#include "support/fake_moddb/fake_moddb.hpp"

namespace {

using namespace hfm::moddb;
using hfm::local_mods::LocalMod;
namespace stdfs = std::filesystem;

LocalMod installed(std::string modid, std::string version) {
  LocalMod m;
  // Built before the next line moves modid away; after that the parameter's text is unspecified.
  m.filename = modid + ".zip";
  m.modid = std::move(modid);
  m.version = std::move(version);
  return m;
}

TEST(ModUpdates, FillsFromTheFirstRelease) {
  hfm::testing::FakeModDb db;
  // The scripted replies lack different parts. The first release of noversion names no version,
  // and the 9.0.0 of its second release must not be used in its place. nofile has a version but no
  // file, norelease has no release list, and broken answers with a server error.
  db.script(R"([
    {"path": "/api/mod/noversion", "body": "{\"statuscode\":\"1\",\"mod\":{\"modid\":1,\"name\":\"a\",\"releases\":[{\"releaseid\":1,\"mainfile\":\"u\"},{\"releaseid\":0,\"modversion\":\"9.0.0\"}]}}"},
    {"path": "/api/mod/nofile", "body": "{\"statuscode\":\"1\",\"mod\":{\"modid\":1,\"name\":\"a\",\"releases\":[{\"releaseid\":1,\"modversion\":\"2.0.0\"}]}}"},
    {"path": "/api/mod/norelease", "body": "{\"statuscode\":\"1\",\"mod\":{\"modid\":1,\"name\":\"a\"}}"},
    {"path": "/api/mod/broken", "status": 500}
  ])");
  ModDbState state(db.client());
  // Mod 1 ("simpleruins1") has two releases, the newest "1.1.0".
  std::vector<LocalMod> mods = {installed("", "1.0.0"),
                                installed("simpleruins1", "0.0.0"),
                                installed("SimpleRuins1", "1.1.0"),
                                installed("unknownmod", "1.0.0"),
                                installed("noversion", "1.0.0"),
                                installed("nofile", "1.0.0"),
                                installed("norelease", "1.0.0"),
                                installed("broken", "1.0.0")};
  // Fills the vector in place and keeps its order, which the comparison by index below depends on.
  // A mod that yields nothing keeps empty fields and does not stop the rest: nofile is filled
  // although unknownmod stands before it.
  fill_mod_updates(state, mods);

  struct Want {
    std::optional<std::string> version, url, filename;
    bool update;
  };
  const std::string url = "https://cdn.hollowfen.net/files/1/simpleruins_1.1.0.zip";
  // One row per mod, in the order of mods. Installed 0.0.0 against 1.1.0 is an update and 1.1.0
  // against 1.1.0 is not, yet both get the release's fields. The nofile row reports an update to
  // 2.0.0 with nothing to download.
  const Want want[] = {
      {std::nullopt, std::nullopt, std::nullopt, false}, {"1.1.0", url, "simpleruins_1.1.0.zip", true},
      {"1.1.0", url, "simpleruins_1.1.0.zip", false},    {std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, std::nullopt, std::nullopt, false}, {"2.0.0", std::nullopt, std::nullopt, true},
      {std::nullopt, std::nullopt, std::nullopt, false}, {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (std::size_t i = 0; i < mods.size(); ++i) {
    EXPECT_EQ(mods[i].latest_version, want[i].version) << mods[i].modid;
    EXPECT_EQ(mods[i].latest_download_url, want[i].url) << mods[i].modid;
    EXPECT_EQ(mods[i].latest_filename, want[i].filename) << mods[i].modid;
    EXPECT_EQ(mods[i].update_available, want[i].update) << mods[i].modid;
  }
  // The empty modid is never looked up; the ids go out as listed.
  EXPECT_EQ(db.count("/api/mod/"), 6u);  // SimpleRuins1 shares the cached detail
  EXPECT_EQ(db.count("/api/mod/unknownmod"), 1u);
}

TEST(ModUpdates, TheCacheFileIsWrittenOnceAtTheEnd) {
  hfm::testing::FakeModDb db;
  const stdfs::path dir = stdfs::path(std::getenv("XDG_CACHE_HOME")) / "updates-once";
  const stdfs::path file = dir / "moddb_cache.json";
  // A cache file left by an earlier run would make the clock below report an early write at its
  // first call.
  stdfs::remove_all(dir);
  // The clock is read on every lookup and store: it notes whether the file was written
  // while the check still ran.
  bool written_early = false;
  // The lambda refers to written_early and file, so both are declared before state and outlive it.
  ModDbState state(db.client(), [&]() -> std::optional<std::uint64_t> {
    written_early = written_early || stdfs::exists(file);
    // A fixed time keeps the stored entries from ageing between the check and the reading below.
    return 1'700'000'000;
  });
  load_moddb_cache(state, dir);
  std::vector<LocalMod> mods = {installed("simpleruins1", "1.0.0"), installed("2", "1.0.0"),
                                installed("3", "1.0.0")};
  fill_mod_updates(state, mods);
  // Checked before the file is read back: that call is given the same clock, which would set the
  // flag now that the file exists.
  EXPECT_FALSE(written_early);
  auto saved = read_moddb_cache_file(file, state.clock);
  ASSERT_TRUE(saved.has_value());
  // The three ids are distinct, so the one write must hold all three details.
  EXPECT_EQ(saved->details.size(), 3u);
}

TEST(ModUpdates, EmptyDataFolderNeedsNoLookup) {
  stdfs::path config = stdfs::path(std::getenv("XDG_CONFIG_HOME")) / "hfm";
  stdfs::path data = stdfs::path(std::getenv("XDG_DATA_HOME")) / "HollowfenData";
  stdfs::create_directories(data);
  hfm::settings::AppSettings s;
  s.data_path = data.string();
  ASSERT_TRUE(hfm::settings::save_settings(config, s).ok());
  // No fake database stands behind this client; with no mods installed the check has to succeed
  // without one.
  ModDbState state(hfm::http::build_fallback_http_client());
  auto mods = check_mod_updates(state, config);
  ASSERT_TRUE(mods.ok()) << mods.error();
  EXPECT_TRUE(mods.value().empty());

  // This test saves no settings under "none", so the data path is unset, which is an error and not
  // an empty list.
  auto unconfigured = check_mod_updates(state, stdfs::path(std::getenv("XDG_CONFIG_HOME")) / "none");
  ASSERT_FALSE(unconfigured.ok());
  EXPECT_EQ(unconfigured.error(), "Hollowfen data path is not configured");
}

}  // namespace
