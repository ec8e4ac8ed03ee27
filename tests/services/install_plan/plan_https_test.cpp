// Install plans against the fake mod database and its archive host: details and remote
// modinfo reads over HTTPS through the application's own sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/url/guards.hpp"
#include "services/install_plan/install_plan.hpp"
#include "services/moddb/moddb.hpp"
#include "support/fake_moddb/cdn_server.hpp"
#include "support/fake_moddb/fake_moddb.hpp"

namespace hfm::install_plan {
namespace {

namespace stdfs = std::filesystem;
using hfm::testing::FakeModDb;

// One archive server serves the whole suite, while the ModDbState and the data directory are
// renewed for every test, so a test's first plan does not build on another test's state.
class PlanOverHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cdn_ = std::make_unique<hfm::testing::CdnServer>(30); }
  static void TearDownTestSuite() { cdn_.reset(); }

  void SetUp() override {
    state_ = std::make_unique<moddb::ModDbState>(cdn_->client());
    data_ = stdfs::path(std::getenv("HOME")) / "plan-https";
    stdfs::remove_all(data_);
    // Left empty, so no dependency counts as installed and those that are found come out as
    // "download".
    stdfs::create_directories(data_ / "Mods");
  }

  // Plans the first listed release. A failure is recorded with EXPECT and an empty plan returned,
  // because gtest's ASSERT macros need a function returning void.
  InstallPlan plan_of(int mod) {
    auto detail = moddb::fetch_mod_detail(*state_, std::to_string(mod));
    EXPECT_TRUE(detail.ok()) << detail.error();
    if (!detail.ok() || detail->releases.empty()) return {};
    auto plan = resolve_install_plan(moddb_plan_sources(*state_), detail->releases[0], std::to_string(mod),
                                     detail->name, data_, std::nullopt);
    EXPECT_TRUE(plan.ok()) << plan.error();
    return plan.ok() ? std::move(plan).value() : InstallPlan{};
  }

  // Flattens a row to "name:status" so that whole plans compare as lists of strings.
  static std::vector<std::string> names(const InstallPlan& p) {
    std::vector<std::string> out;
    for (const auto& r : p.dependencies) out.push_back(r.name + ":" + r.status);
    return out;
  }

  static inline std::unique_ptr<hfm::testing::CdnServer> cdn_;
  std::unique_ptr<moddb::ModDbState> state_;
  stdfs::path data_;
};

std::string dl(int mod) { return FakeModDb::mod_name(mod) + ":download"; }

TEST_F(PlanOverHttps, ChainsCyclesAndMissingModsFromRealArchives) {
  const struct {
    int mod;
    std::vector<std::string> rows;
    std::vector<std::string> warnings;
  } cases[] = {
      // 13 -> 14 -> ... -> 20: six levels are listed, the seventh is not looked at.
      {13, {dl(14), dl(15), dl(16), dl(17), dl(18), dl(19)}, {}},
      {5, {dl(7)}, {}},  // 5 <-> 7
      {11,
       {dl(1), "nosuchmod:missing", dl(2), dl(4)},
       {"Could not find dependency 'nosuchmod' on Hollowfen Mod DB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mod);
    const InstallPlan p = plan_of(c.mod);
    std::vector<std::string> got = names(p), want = c.rows;
    // Rows of one level follow the dependency map's order, which is unspecified.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Warnings are compared unsorted, which works here because no case expects more than one.
    EXPECT_EQ(p.unresolved_warnings, c.warnings);
  }
  // The requirement on the game is collected separately from the rows.
  EXPECT_EQ(plan_of(1).game_requirements, (std::map<std::string, std::string>{{"game", ">=1.18.0"}}));
}

TEST_F(PlanOverHttps, AReleaseInspectedOnceIsNotFetchedAgain) {
  (void)plan_of(13);
  // Drops the requests of the first plan, so the log holds the second one's alone.
  cdn_->server().clear_log();
  (void)plan_of(13);
  // Requests to other hosts are allowed; a hit on the archive host would mean that a modinfo was
  // read again.
  for (const auto& r : cdn_->server().requests()) EXPECT_NE(r.host, "cdn.hollowfen.net") << r.target;
}

}  // namespace
}  // namespace hfm::install_plan
