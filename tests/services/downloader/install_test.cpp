/*
 * Runs batch and single mod downloads against a test server and checks what ends up on disk, in
 * the settings and in the profiles. A test saves settings and three profiles with no enabled mods,
 * starts a download, and reads the state back through the same loaders the services offer.
 * Progress events go to one event log per test, and the server's request list shows what was
 * really fetched. Settings and profiles have to be written before the download call, because the
 * call reads them from the config folder it is given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "foundation/task/task.hpp"
#include "services/downloader/downloader.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::downloader::testing {
namespace {

using namespace std::chrono_literals;

class InstallTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    config_ = fresh_dir("config");
    data_ = fresh_dir("install-data");
    routes({file_route("/ok/*", make_zip()), R"({"path": "/broken.zip", "status": 500})"});
  }
  // Writes both files from scratch, so it also clears enabled mods left by an earlier round and
  // replaces a damaged profiles.json. "vanilla" and "Vanilla" differ only in case, so a comparison
  // that ignored case would show up as a record in the wrong profile.
  void configure(std::optional<std::string> active) {
    settings::AppSettings s;
    s.data_path = data_.string();
    s.active_profile_id = std::move(active);
    ASSERT_TRUE(settings::save_settings(config_, s).ok());
    std::vector<profiles::ModProfile> list;
    for (const char* id : {"default", "vanilla", "Vanilla"}) {
      profiles::ModProfile p;
      p.id = p.name = id;
      list.push_back(p);
    }
    ASSERT_TRUE(profiles::save_profiles(config_, list).ok());
  }
  // Reads the id back from disk, so it shows what the downloader saved. A failed load is reported
  // as a test failure and then looks like no active profile.
  std::optional<std::string> active_id() {
    auto s = settings::load_settings(config_);
    EXPECT_TRUE(s.ok());
    return s.ok() ? s->active_profile_id : std::nullopt;
  }
  // An id that is not in the list gives an empty result, the same as a profile without enabled
  // mods.
  std::vector<std::string> enabled_in(const std::string& id) {
    auto list = profiles::load_profiles(config_, data_);
    EXPECT_TRUE(list.ok());
    for (const auto& p : list.value()) {
      if (p.id == id) return p.enabled_modids;
    }
    return {};
  }
  static BatchDownloadItem ok_item(const std::string& modid) {
    return {modid, cdn("/ok/" + modid), modid + ".zip", std::nullopt};
  }
  static BatchDownloadItem broken_item(const std::string& modid) {
    return {modid, cdn("/broken.zip"), modid + ".zip", std::nullopt};
  }
  Result<BatchDownloadResult> batch(const std::vector<BatchDownloadItem>& items,
                                    const std::vector<EnableModItem>& enable = {}) {
    return download_mods_batch(config_, events_.sink(), items, enable);
  }
  stdfs::path config_, data_;
  EventLog events_;
};

TEST_F(InstallTest, ActiveProfileRulesAfterABatch) {
  // recorded_in names the one profile that must list alpha afterwards; an empty text equals none
  // of the three ids, so nothing may be recorded. In the first row "vanilla" is active, but alpha
  // must land in "default" and the vanilla profile stays empty.
  const struct {
    std::string name;
    std::optional<std::string> active;
    bool anything_installed;
    std::optional<std::string> active_after;
    std::string recorded_in;
  } cases[] = {
      {"vanilla switches to default", "vanilla", true, "default", "default"},
      {"nothing installed keeps vanilla", "vanilla", false, "vanilla", ""},
      {"other letter case is a different profile", "Vanilla", true, "Vanilla", "Vanilla"},
      {"no active profile records nothing", std::nullopt, true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the archive from the round before would still lie in the data folder.
    stdfs::remove_all(data_);
    configure(c.active);
    auto r = batch({c.anything_installed ? ok_item("alpha") : broken_item("alpha")});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->succeeded.size(), c.anything_installed ? 1u : 0u);
    EXPECT_EQ(active_id(), c.active_after);
    // Looks at all three profiles, so a record that lands in an additional one fails too.
    for (const char* id : {"default", "vanilla", "Vanilla"}) {
      const std::vector<std::string> want =
          id == c.recorded_in ? std::vector<std::string>{"alpha"} : std::vector<std::string>{};
      EXPECT_EQ(enabled_in(id), want) << id;
    }
  }
}

TEST_F(InstallTest, EnablesFirstThenDownloadsAndListsEveryFailure) {
  configure("default");
  // dep has to be moved out of ModsDisabled, already is in Mods and counts as enabled as it
  // stands, and ghost is in neither folder.
  write_file(data_ / "ModsDisabled" / "dep.zip", make_zip());
  write_file(data_ / "Mods" / "already.zip", make_zip());
  auto r = batch({ok_item("alpha"), broken_item("beta")},
                 {{"dep", "dep.zip"}, {"ghost", "ghost.zip"}, {"already", "already.zip"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->succeeded, std::vector<std::string>{"alpha"});
  EXPECT_EQ(r->enabled, (std::vector<std::string>{"dep", "already"}));
  ASSERT_EQ(r->failed.size(), 2u);
  // The enable failure is listed ahead of the download failure, in the order the two steps run.
  EXPECT_EQ(r->failed[0].modid, "ghost");
  EXPECT_EQ(r->failed[0].error.rfind("Mod file not found: ", 0), 0u) << r->failed[0].error;
  EXPECT_EQ(r->failed[1], (BatchDownloadFailure{"beta", "beta.zip",
                                                "Download failed with HTTP 500 Internal Server Error"}));
  EXPECT_TRUE(stdfs::exists(data_ / "Mods" / "dep.zip"));
  // The record has an order of its own: the downloaded mod first, then the enabled ones as they
  // were requested.
  EXPECT_EQ(enabled_in("default"), (std::vector<std::string>{"alpha", "dep", "already"}));
  // Every download of a batch ends with exactly one final event, the failed one included.
  for (const char* modid : {"alpha", "beta"}) {
    auto ev = events_.of(modid);
    ASSERT_FALSE(ev.empty());
    EXPECT_TRUE(ev.back().done);
    // A final event in last place would not rule out an earlier one, hence the count.
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.done; }), 1);
  }
  EXPECT_EQ(events_.of("beta").back().error, "Download failed with HTTP 500 Internal Server Error");
}

TEST_F(InstallTest, RunsFourDownloadsAtOnceStartedInListOrder) {
  configure("default");
  // m1 ends first; m4 and m5 can only start once a slot frees, so with four slots they
  // end right after m1 and before the three slow ones.
  std::vector<std::string> list;
  for (int i = 0; i < 6; ++i) {
    // The delays are 1200, 300, 1200, 1200, 0 and 0 ms. m1 frees its slot after about 300 ms, m4
    // and m5 pass through it one after the other, and m0, m2 and m3 end near 1200 ms.
    const std::string delay = (i == 1) ? "300" : (i < 4 ? "1200" : "0");
    list.push_back(file_route("/slot/m" + std::to_string(i), make_zip(), R"(, "delay_ms": )" + delay));
  }
  routes(list);
  std::vector<BatchDownloadItem> items;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "m" + std::to_string(i);
    items.push_back({id, cdn("/slot/" + id), id + ".zip", std::nullopt});
  }
  auto r = batch(items);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->succeeded.size(), 6u);
  // succeeded follows the order of completion, not that of the list. The other three end at about
  // the same time, so their order is not checked.
  EXPECT_EQ(std::vector<std::string>(r->succeeded.begin(), r->succeeded.begin() + 3),
            (std::vector<std::string>{"m1", "m4", "m5"}));
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 6u);
  // The first four requests go out side by side and may arrive in any order, so only their common
  // prefix is compared.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(log[i].target.substr(0, 7), "/slot/m") << i;
  EXPECT_EQ(log[4].target, "/slot/m4");
  EXPECT_EQ(log[5].target, "/slot/m5");
  // One client serves the batch: the last two reuse connections of the first four.
  std::set<int> connections;
  for (const auto& request : log) connections.insert(request.connection);
  EXPECT_LE(connections.size(), 4u);
}

TEST_F(InstallTest, StoppingEveryTaskEndsARunningBatchAndStartsNoMore) {
  configure("default");
  // 200 chunks sent 50 ms apart make a body last about ten seconds, so the stop arrives in
  // mid-transfer.
  std::vector<std::string> list{R"({"path": "/slow/*", "body_size": 200000, "chunk_size": 1000,
                                   "interval_ms": 50})"};
  routes(list);
  std::vector<BatchDownloadItem> items;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "s" + std::to_string(i);
    items.push_back({id, cdn("/slow/" + id), id + ".zip", std::nullopt});
  }
  // Stops once all four slots are receiving.
  std::mutex mu;
  // Ids that have received at least one byte. It is filled under mu, because downloads running
  // side by side may report at the same time.
  std::set<std::string> receiving;
  std::atomic<bool> started{false};
  // The stop has to come from a second thread, since the batch call blocks this one until it ends.
  std::jthread stopper([&] {
    while (!started) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(task::stop_all_tasks(5s).empty());
  });
  auto r = download_mods_batch(
      config_,
      [&](const DownloadProgress& p) {
        events_.sink()(p);
        std::lock_guard guard(mu);
        // insert reports true only for an id that is new, so later chunks of the same mod do not
        // count again and the fourth distinct id sets the flag.
        if (p.bytes_received > 0 && receiving.insert(p.modid).second && receiving.size() == 4) started = true;
      },
      items, {});
  // Joined ahead of the reset, so that stop_all_tasks has returned before tasks are allowed again.
  stopper.join();
  task::allow_tasks_again_for_tests();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->succeeded.empty());
  ASSERT_EQ(r->failed.size(), 4u);  // the four running; the last two never start
  for (const auto& f : r->failed) EXPECT_EQ(f.error, "Download stopped");
  EXPECT_TRUE(names_in(data_ / "Mods").empty());
  // Shows from the server's side that s4 and s5 were never requested.
  EXPECT_EQ(request_count(), 4u);
}

TEST_F(InstallTest, SingleDownloadChecksTheRecordFirstAndSaysWhenTheArchiveStayed) {
  // A record that is known to fail installs nothing; "vanilla" is checked as "default".
  for (const char* active : {"default", "vanilla"}) {
    SCOPED_TRACE(active);
    configure(active);
    write_file(config_ / "profiles.json", "{not json");
    // Taken anew in each round; an unchanged count afterwards shows that the refusal came before
    // any request.
    const std::size_t requests = request_count();
    auto r = download_mod(config_, events_.sink(), ok_item("alpha"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to parse profiles.json: ", 0), 0u) << r.error();
    EXPECT_FALSE(stdfs::exists(data_ / "Mods" / "alpha.zip"));
    EXPECT_EQ(request_count(), requests);
  }

  // Broken while the download runs: the archive stays, and the message says so.
  configure("default");
  // The file is intact when the call first checks it and is damaged by a progress event, so the
  // failure comes from the recording step after the install.
  auto late = download_mod(
      config_,
      [&](const DownloadProgress& p) {
        if (!p.done) write_file(config_ / "profiles.json", "{not json");
      },
      ok_item("alpha"));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().rfind("Installed alpha.zip, but failed to record it in the active profile: "
                               "Failed to parse profiles.json: ",
                               0),
            0u)
      << late.error();
  EXPECT_TRUE(stdfs::exists(data_ / "Mods" / "alpha.zip"));

  // This also replaces the damaged profiles.json. alpha.zip still lies in Mods, yet the record
  // below lists only beta: recording adds the mod just downloaded and does not scan the folder.
  configure("vanilla");
  auto ok = download_mod(config_, events_.sink(), ok_item("beta"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), "beta.zip");
  EXPECT_EQ(active_id(), "default");
  EXPECT_EQ(enabled_in("default"), std::vector<std::string>{"beta"});
}

TEST_F(InstallTest, WithoutADataFolderNothingStarts) {
  settings::AppSettings s;
  // A path of blanks counts as no path, not as a folder of that name.
  s.data_path = "  ";
  ASSERT_TRUE(settings::save_settings(config_, s).ok());
  // Both calls finish before the loop body runs first, and the checks after the loop cover both:
  // no request and no progress event.
  for (auto r : {batch({ok_item("alpha")}).take_error().message,
                 download_mod(config_, events_.sink(), ok_item("alpha")).take_error().message}) {
    EXPECT_EQ(r, "Hollowfen data path is not configured");
  }
  EXPECT_EQ(request_count(), 0u);
  EXPECT_TRUE(events_.all().empty());
}

}  // namespace
}  // namespace hfm::downloader::testing
