// The mod database commands through the built application in browser mode, with the
// fake mod database behind the test transport.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/browser_core/browser_core.hpp"
#include "support/fake_moddb/fake_moddb.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

using Reply = hfm::testing::HttpReply;

// Every test has its own fake database and starts its own application. Members are destroyed in
// reverse order, so core_ goes before db_ and the application never outlives the server it talks
// to.
class ModDbCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::path(std::getenv("XDG_CACHE_HOME")).parent_path() / "app";
    // Here "XDG_CACHE_HOME" is a literal directory name below the root, not the variable's value.
    // The directory is made before the application starts, so that a test can place a cache file
    // in it.
    cache_file_ = root_ / "XDG_CACHE_HOME" / "com.hollowfen.modmanager" / "moddb_cache.json";
    stdfs::create_directories(cache_file_.parent_path());
  }
  // Kept out of SetUp because a test may have to write the cache file before the application
  // starts and loads it.
  void start() {
    core_ = std::make_unique<hfm::testing::BrowserCore>(hfm::testing::BrowserCoreOptions{
        .root = root_,
        .env = {{"HFM_TEST_CA_FILE", db_.server().ca_file()}, {"HFM_TEST_CONNECT_TO", db_.server().connect_to()}}});
  }
  Reply call(const std::string& command, const std::string& args = "{}") { return core_->post(command, args); }

  hfm::testing::FakeModDb db_;
  stdfs::path root_, cache_file_;
  std::unique_ptr<hfm::testing::BrowserCore> core_;
};

const char* kSearch =
    R"({"text":null,"tagIds":[],"gameVersionId":null,"orderBy":"trendingpoints","forceRefresh":false})";

TEST_F(ModDbCommands, SearchDetailFiltersAndClear) {
  start();
  Reply list = call("search_moddb", kSearch);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.body.rfind(R"([{"modid":)", 0), 0u);
  // Leaves out gameVersionId and forceRefresh, which are optional, while tagIds may not be
  // missing, as the next refused call shows.
  Reply typed = call("search_moddb", R"({"text":"wolves","tagIds":[],"orderBy":"trendingpoints"})");
  ASSERT_EQ(typed.status, 200) << typed.body;
  EXPECT_LT(typed.body.size(), list.body.size());
  EXPECT_EQ(db_.count("/api/mods"), 1u) << "the second search is answered from the cache";
  EXPECT_TRUE(stdfs::exists(cache_file_));

  Reply missing = call("search_moddb", R"({"text":"x"})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body,
            "\"invalid args `tagIds` for command `search_moddb`: command search_moddb missing required key "
            "tagIds\"");

  Reply detail = call("get_moddb_detail", R"({"modid":"12"})");
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_NE(detail.body.find("\"modid\":12,"), std::string::npos);
  EXPECT_EQ(call("get_moddb_detail", R"({"modid":" 12 "})").body, detail.body);
  // Checked before the unknown id is asked for, since that lookup makes a request of its own.
  EXPECT_EQ(db_.count("/api/mod/"), 1u);
  Reply unknown = call("get_moddb_detail", R"({"modid":"nosuch"})");
  EXPECT_EQ(unknown.body, "\"Mod 'nosuch' not found on Mod DB\"");
  Reply filters = call("get_moddb_filters");
  ASSERT_EQ(filters.status, 200) << filters.body;
  EXPECT_EQ(filters.body.rfind(R"({"tags":[{"tagid":1,"name":"Building","color":"#C9A227"})", 0), 0u)
      << filters.body;

  Reply cleared = call("clear_moddb_cache");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, "null");
  EXPECT_FALSE(stdfs::exists(cache_file_));
  ASSERT_EQ(call("search_moddb", kSearch).status, 200);
  EXPECT_EQ(db_.count("/api/mods"), 2u);
}

TEST_F(ModDbCommands, StartUpLoadsTheCacheFile) {
  // The application runs on the real clock, so the entry needs the current time to be within its
  // lifetime.
  const std::string now = std::to_string(std::time(nullptr));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // application starts.
  std::ofstream(cache_file_) << R"({"lists":{},"details":{"777777":{"fetched_at":)" << now
                             << R"(,"data":{"modid":777777,"name":"From the file"}}},"filters":null})";
  start();
  // The loader runs in the background: ask until its content answers.
  Reply r;
  // Up to 50 tries with 100 ms between them give the loader about five seconds. The name checked
  // afterwards occurs only in the file, which proves where the answer came from.
  for (int i = 0; i < 50; ++i) {
    r = call("get_moddb_detail", R"({"modid":"777777"})");
    if (r.status == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("From the file"), std::string::npos);
}

}  // namespace
