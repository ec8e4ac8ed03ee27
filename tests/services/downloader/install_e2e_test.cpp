// The whole install of a mod with two dependencies through the built executable in its
// browser mode: inspected, planned and installed in one batch, with progress events,
// against the fake mod database and its archive host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json/json.hpp"
#include "foundation/zip/writer.hpp"
#include "support/browser_core/browser_core.hpp"
#include "support/fake_moddb/cdn_server.hpp"

namespace {

namespace stdfs = std::filesystem;
using hfm::json::Value;

// Malformed text is recorded as a failure and gives a default Value, so the caller still gets
// something to look up keys in.
Value parse(const std::string& text) {
  auto v = hfm::json::json_value_from_str(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value{};
}

// Builds a zip in memory that holds nothing but modinfo.json. The checks are EXPECT because ASSERT
// works only in functions that return void.
std::string local_archive(const std::string& modinfo) {
  hfm::zip::MemorySink sink;
  hfm::zip::Writer w(sink);
  EXPECT_TRUE(w.add_entry("modinfo.json", modinfo, hfm::zip::EntryOptions{}).ok());
  EXPECT_TRUE(w.finish().ok());
  return sink.take();
}

void write_file(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder that cannot be opened gives an empty list, thanks to the error code overload. The names
// are sorted because directory order is unspecified.
std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Lays out a data folder and settings on disk, then starts the executable against the fake archive
// host. Members are destroyed in reverse order, so core_ goes before the cdn_ server it was
// pointed at.
class InstallEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    cdn_ = std::make_unique<hfm::testing::CdnServer>(30);

    // HOME has to be set here. The folder is wiped first so that nothing from an earlier run is
    // counted as installed.
    root_ = stdfs::path(std::getenv("HOME")) / "install-e2e";
    stdfs::remove_all(root_);
    data_ = root_ / "HollowfenData";
    config_ = root_ / "XDG_CONFIG_HOME" / "com.hollowfen.modmanager";
    // The settings and the disabled mod are written before the core starts. The profile id is the
    // one the test looks up in profiles.json at the end.
    write_file(config_ / "settings.json",
               R"({"dataPath": ")" + data_.string() + R"(", "activeProfileId": "default"})");
    // Mod 4 of the fake database, installed but disabled.
    write_file(data_ / "ModsDisabled" / "ancientruins4_1.0.0.zip",
               local_archive(R"({"modid": "ancientruins4", "name": "Ancient Ruins 4", "version": "1.0.0"})"));
    // The two variables pass on the fake host's CA file and connection target, so cdn_ has to
    // exist by now.
    core_ = std::make_unique<hfm::testing::BrowserCore>(
        hfm::testing::BrowserCoreOptions{.root = root_,
                                         .env = {{"HFM_TEST_CA_FILE", cdn_->server().ca_file()},
                                                 {"HFM_TEST_CONNECT_TO", cdn_->server().connect_to()}}});
  }

  Value call(const std::string& command, const std::string& args) {
    hfm::testing::HttpReply r = core_->post(command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return parse(r.body);
  }

  std::unique_ptr<hfm::testing::CdnServer> cdn_;
  stdfs::path root_, data_, config_;
  std::unique_ptr<hfm::testing::BrowserCore> core_;
};

const Value* member(const Value& v, std::string_view key) { return v.find(key); }
// A missing key or a value that is no string comes back as a marker text, so a comparison fails
// with something readable instead of following a null pointer.
std::string text_of(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->as_string() ? std::string(*m->as_string()) : std::string("<none>");
}

TEST_F(InstallEndToEnd, AModWithTwoDependenciesIsPlannedAndInstalledInOneBatch) {
  auto events = core_->events();
  // The stream must be connected before the first command, or early events could be missed.
  ASSERT_TRUE(events->wait_for(": connected\n\n")) << events->text();

  // The card's dependency badge: mod 1 needs mods 2 and 4 (and the game).
  const Value inspected = call("inspect_mod_dependencies_batch", R"({"modids": ["1"]})");
  EXPECT_NE(hfm::json::to_compact(inspected).find("rusticruins2"), std::string::npos)
      << hfm::json::to_compact(inspected);

  // Kept in a named constant because releases and release below point into it.
  const Value detail = call("get_moddb_detail", R"({"modid": "1"})");
  const Value* releases = member(detail, "releases");
  ASSERT_TRUE(releases && releases->as_array() && !releases->as_array()->empty());
  const Value& release = (*releases->as_array())[0];

  const Value plan = call("resolve_mod_install_plan",
                          R"({"modid": "simpleruins1", "modName": "Simple Ruins 1", "release": )" +
                              hfm::json::to_compact(release) + "}");
  EXPECT_EQ(text_of(plan, "primaryModid"), "simpleruins1");
  const Value* rows = member(plan, "dependencies");
  ASSERT_TRUE(rows && rows->as_array());
  // Both stay empty until the matching row turns up, which the assertions after the loop rely on.
  std::string download_item, enable_item;
  for (const Value& row : *rows->as_array()) {
    const std::string status = text_of(row, "status"), modid = text_of(row, "modid");
    if (status == "download") {
      EXPECT_EQ(modid, "rusticruins2");
      download_item = R"({"modid": ")" + modid + R"(", "url": ")" + text_of(row, "downloadUrl") +
                      R"(", "filename": ")" + text_of(row, "filename") + R"("})";
    } else {
      // Mod 4 is already on disk in ModsDisabled, so the plan should ask to enable it and not to
      // fetch it again. Any status other than download lands here and must be disabled.
      EXPECT_EQ(status, "disabled");
      EXPECT_EQ(modid, "ancientruins4");
      enable_item =
          R"({"modid": ")" + modid + R"(", "filename": ")" + text_of(row, "installedFilename") + R"("})";
    }
  }
  // The game that mod 1 needs is no mod, so it gets no row; it appears under gameRequirements
  // instead.
  ASSERT_EQ(rows->as_array()->size(), 2u) << hfm::json::to_compact(plan);
  ASSERT_FALSE(download_item.empty());
  ASSERT_FALSE(enable_item.empty());
  EXPECT_NE(hfm::json::to_compact(plan).find(R"("gameRequirements":{"game":">=1.18.0"})"), std::string::npos);

  // This item spells out replaceOldFilename as null and the dependency's item leaves the key out;
  // both forms must be accepted.
  const std::string primary_item = R"({"modid": "simpleruins1", "url": ")" + text_of(plan, "primaryUrl") +
                                   R"(", "filename": ")" + text_of(plan, "primaryFilename") +
                                   R"(", "replaceOldFilename": null})";
  const Value result = call("download_mods_batch", R"({"items": [)" + primary_item + "," + download_item +
                                                       R"(], "enableMods": [)" + enable_item + "]}");
  EXPECT_EQ(hfm::json::to_compact(*member(result, "failed")), "[]");
  EXPECT_EQ(hfm::json::to_compact(*member(result, "enabled")), R"(["ancientruins4"])");
  EXPECT_EQ(member(result, "succeeded")->as_array()->size(), 2u);

  EXPECT_EQ(names_in(data_ / "Mods"),
            (std::vector<std::string>{"ancientruins4_1.0.0.zip", "rusticruins_1.2.0.zip",
                                      "simpleruins_1.1.0.zip"}));
  // Enabling moves the archive, so no copy may stay here.
  EXPECT_EQ(names_in(data_ / "ModsDisabled"), std::vector<std::string>{});
  // The active profile records the two downloads and the enabled dependency.
  std::vector<std::string> recorded;
  const Value profiles = parse(read_file(config_ / "profiles.json"));
  ASSERT_TRUE(profiles.as_array());
  for (const Value& p : *profiles.as_array()) {
    if (text_of(p, "id") != "default") continue;
    for (const Value& id : *member(p, "enabledModids")->as_array()) recorded.emplace_back(*id.as_string());
  }
  // The order in which the ids were recorded does not matter here.
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"ancientruins4", "rusticruins2", "simpleruins1"}));

  // Progress for both downloads, each ending in one finished event.
  ASSERT_TRUE(events->wait_for_event("download-progress", std::chrono::seconds(10),
                                     R"("modid":"rusticruins2","filename":"rusticruins_1.2.0.zip")"))
      << events->text();
  for (const char* modid : {"simpleruins1", "rusticruins2"}) {
    int progress = 0, finished = 0;
    for (const auto& frame : events->events("download-progress")) {
      const Value p = parse(frame.data);
      if (text_of(p, "modid") != modid) continue;
      // A frame whose done is missing or false counts as progress, so the two tallies cover each
      // frame of this mod.
      const Value* done = member(p, "done");
      (done && done->as_bool() && *done->as_bool() ? finished : progress)++;
    }
    EXPECT_GE(progress, 1) << modid;
    EXPECT_EQ(finished, 1) << modid;
  }
}

}  // namespace
