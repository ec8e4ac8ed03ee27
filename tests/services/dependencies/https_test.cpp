// Inspection and the batch over HTTPS against the fake mod database and its archives.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "services/dependencies/dependencies.hpp"
#include "support/fake_moddb/cdn_server.hpp"

namespace {

using namespace hfm::dependencies;
using hfm::testing::CdnServer;

// Runs remote archive inspection and the dependency batch through the fake server's own client,
// then checks both the returned records and the server's request log. One server is shared by the
// whole suite, so SetUp resets its script and log and builds a new state, which keeps cached
// records from leaking between tests. A test scripts the answers, calls the inspection and reads
// the requests back by host. The log keeps growing within a test, so it is cleared before a call
// whose requests are to be counted alone. Time comes from a shared counter that a test moves by
// hand.
class OverHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new CdnServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->script("[]");
    server_->server().clear_log();
    // The lambda keeps its own copy of the shared pointer, so state and test share one counter:
    // adding to *now_ changes the time the state sees at its next clock call, without rebuilding
    // it.
    state_ = std::make_unique<hfm::moddb::ModDbState>(
        server_->client(), [now = now_] { return std::optional<std::uint64_t>(now->load()); });
  }
  std::vector<hfm::testing::LoggedRequest> requests(std::string_view host) const {
    std::vector<hfm::testing::LoggedRequest> out;
    for (auto& r : server_->server().requests()) {
      if (r.host == host) out.push_back(r);
    }
    return out;
  }
  // The path is joined straight to the host, so it must begin with a slash.
  hfm::moddb::ModDbRelease release(const std::string& path, std::int64_t id) {
    hfm::moddb::ModDbRelease r;
    r.releaseid = id;
    r.mainfile = "https://cdn.hollowfen.net" + path;
    return r;
  }

  static CdnServer* server_;
  std::shared_ptr<std::atomic<std::uint64_t>> now_ =
      std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);
  std::unique_ptr<hfm::moddb::ModDbState> state_;
};
CdnServer* OverHttps::server_ = nullptr;

TEST_F(OverHttps, RangePathOnOneConnection) {
  server_->script(R"([{"host": "cdn.hollowfen.net", "path": "/files/big/*", "handler": "cdn",
                       "archive": {"size": 20971520, "entries": 5000, "zip64": true, "modinfo_last": true}}])");
  // The fixture names the mod after the archive file, so the expected id is the file name without
  // ".zip".
  auto got = inspect_remote_archive(*state_, release("/files/big/heavy_2.0.0.zip", 1));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value().modid, "heavy_2.0.0");
  const auto log = requests("cdn.hollowfen.net");
  // The five are the HEAD, the tail, the ZIP64 end record, the central directory and the piece
  // holding modinfo.json. Without ZIP64 there would be four.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].method, "HEAD");
  std::set<int> connections;
  std::uint64_t bytes = 0;
  // Starts at 1 because the HEAD is no range request and is not answered with 206; its connection
  // is added after the loop.
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].status, 206) << log[i].header("range").value_or("");
    bytes += log[i].body_bytes_sent;
    connections.insert(log[i].connection);
  }
  connections.insert(log[0].connection);
  EXPECT_EQ(connections.size(), 1u) << "one kept-alive connection";
  // The tail is 65557 bytes: the 22-byte end record plus the longest possible comment, 65535. Here
  // it runs from 20905963 to 20971519, both ends included.
  EXPECT_EQ(log[1].header("range"), "bytes=" + std::to_string(20971520 - 65557) + "-20971519");
  // The terms are the tail, the 56-byte ZIP64 record, an allowance of 80 bytes for each of 5000
  // directory entries, 4638 bytes for the local header and its variable fields, and 1000 for the
  // data. That makes 471251 bytes, against 20 MiB for the whole archive.
  EXPECT_LT(bytes, 65557u + 56 + 400000 + 4638 + 1000);
}

TEST_F(OverHttps, DeliveryFaults) {
  struct Case {
    const char* what;
    std::string cdn_keys;
    std::string expect;    // "ok" or the start of the message
    std::size_t requests;  // to the archive host
  };
  // Two requests mean a HEAD plus either one whole GET or a tail request that settled the matter.
  // Four mean HEAD, tail, directory and entry. In the false-length case the tail would start at
  // 9000000 - 65557 = 8934443, past the real 400000 bytes, hence the 416. Bzip2 is readable in a
  // whole archive but refused by ranges, and only after the entry has been fetched.
  const Case cases[] = {
      {"reset inside the tail", R"("archive": {"size": 400000}, "reset_after": 1000)",
       "Failed reading ZIP EOCD: ", 2},
      {"HEAD 405, then the whole small archive", R"("head_status": 405)", "ok", 2},
      {"no Accept-Ranges: fetched whole", R"("archive": {"size": 400000}, "accept_ranges": null)", "ok", 2},
      {"ranges ignored: the tail answer is the file", R"("archive": {"size": 400000}, "ignore_range": true)",
       "ok", 2},
      {"chunked: HEAD has no length, fetched whole", R"("archive": {"size": 400000}, "chunked": true)", "ok",
       2},
      {"slow bodies by ranges", R"("archive": {"size": 400000}, "chunk_size": 4096, "interval_ms": 2)", "ok",
       4},
      {"HEAD claims more than there is", R"("archive": {"size": 400000}, "content_length": 9000000)",
       "Unexpected HTTP 416 reading ZIP EOCD", 2},
      {"bzip2 modinfo.json read whole", R"("archive": {"method": 12})", "ok", 2},
      {"bzip2 modinfo.json by ranges", R"("archive": {"method": 12, "size": 400000})",
       "Unsupported ZIP compression method 12 for modinfo.json", 4},
      {"404", R"("status": 404)", "GET failed with HTTP 404 Not Found", 2},
  };
  // The path is the same in each case, so a new release id is what stops the cache from answering
  // with the previous case's record.
  std::int64_t id = 100;
  for (const Case& c : cases) {
    server_->script("[]", c.cdn_keys);
    server_->server().clear_log();
    auto got = inspect_remote_archive(*state_, release("/files/9/x_1.0.0.zip", ++id));
    if (c.expect == "ok") {
      EXPECT_TRUE(got.ok()) << c.what << ": " << got.error();
    } else {
      EXPECT_TRUE(!got.ok() && got.error().starts_with(c.expect))
          << c.what << ": " << (got.ok() ? "ok" : got.error());
    }
    EXPECT_EQ(requests("cdn.hollowfen.net").size(), c.requests) << c.what;
  }
  // A redirect to a trusted host is followed; the archive answers from there.
  server_->script(R"([{"path": "/r/moved.zip", "redirect": "https://cdn.hollowfen.net/files/other/y.zip"}])");
  auto moved = inspect_remote_archive(*state_, release("/r/moved.zip", 200));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved.value().modid, "y");
}

TEST(BatchIds, TrimDedupeAndLimit) {
  std::vector<std::string> many;
  for (int i = 1; i <= 30; ++i) many.push_back(std::to_string(i));
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // Ids are trimmed, blanks dropped, and duplicates compared without case. The first spelling
  // wins, so "aBC" disappears behind "Abc". Of 30 distinct ids the first 24 remain, in input
  // order.
  const Case cases[] = {
      {{}, {}},
      {{" 12 ", "12", "", " \t", "Abc", "aBC", "abd"}, {"12", "Abc", "abd"}},
      {many, std::vector<std::string>(many.begin(), many.begin() + 24)},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_inspection_ids(c.in), c.out);
}

TEST_F(OverHttps, BatchRowsAndCaches) {
  server_->script(R"([
    {"path": "/api/mod/901", "body": "{\"statuscode\": \"200\", \"mod\": {\"modid\": 901, \"name\": \"No files\", \"releases\": [{\"releaseid\": 5, \"mainfile\": null, \"modidstr\": \"nofiles\"}]}}"},
    {"path": "/api/mod/902", "body": "{\"statuscode\": \"200\", \"mod\": {\"modid\": 902, \"name\": \"Elsewhere\", \"releases\": [{\"releaseid\": 6, \"mainfile\": \"https://files.example.com/a.zip\"}]}}"},
    {"path": "/api/mod/903", "body": "{\"statuscode\": \"200\", \"mod\": {\"modid\": 903, \"name\": \"Bare\", \"releases\": [{\"releaseid\": 0, \"mainfile\": \"https://cdn.hollowfen.net/files/bare/b.zip\", \"modidstr\": \"bare\"}]}}"},
    {"host": "cdn.hollowfen.net", "path": "/files/bare/*", "handler": "cdn", "archive": {"modinfo": null}}
  ])");
  // Eight ids give six rows: "nosuchmod" is unknown and 902 points to a foreign host. " 11" needs
  // trimming, and "1" and "SimpleRuins1" name the same mod.
  const std::vector<std::string> ids{"1", "5", " 11", "nosuchmod", "901", "902", "903", "SimpleRuins1"};
  auto rows = inspect_mod_dependencies_batch(*state_, ids);
  std::map<std::string, ModDependencyInfo> by_key;
  // Rows with equal text and number ids overwrite each other in this map, so row counts are taken
  // from the vector instead.
  for (const auto& r : rows) by_key[r.modidStr.value_or("-") + "#" + std::to_string(r.modid)] = r;
  EXPECT_EQ(rows.size(), 6u) << "unknown mod and untrusted URL left out";
  ASSERT_TRUE(by_key.contains("simpleruins1#1"));
  const ModDependencyInfo& first = by_key["simpleruins1#1"];
  EXPECT_EQ(first.releaseId, 11);
  EXPECT_EQ(first.modDependencies, (DependencyMap{{"rusticruins2", ">=1.0.0"}, {"ancientruins4", "*"}}));
  EXPECT_EQ(first.gameRequirements, (DependencyMap{{"game", ">=1.18.0"}}));
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.modid == 1; }), 2)
      << "numeric and text id of one mod give two rows";
  // A release without a file still gives a row, but with no release id and no text id, although
  // the answer carried both.
  EXPECT_EQ(by_key["-#901"], (ModDependencyInfo{901, std::nullopt, std::nullopt, {}, {}}));
  EXPECT_EQ(by_key["bare#903"], (ModDependencyInfo{903, 0, "bare", {}, {}}));
  // Release id 0 cannot identify a release, so the record is stored under its URL.
  EXPECT_TRUE(state_->cache.release_modinfo.contains("url:https://cdn.hollowfen.net/files/bare/b.zip"));
  EXPECT_FALSE(state_->cache.release_modinfo.contains("rel:6"));
  EXPECT_EQ(hfm::json::encode_compact(by_key["-#901"]),
            R"({"modid":901,"releaseId":null,"modidStr":null,"modDependencies":{},"gameRequirements":{}})");

  // With the log cleared, the requests counted below belong to the second batch alone. Advancing
  // 899 seconds must leave both the mod answers and the archive records fresh.
  server_->server().clear_log();
  *now_ += 899;
  EXPECT_EQ(inspect_mod_dependencies_batch(*state_, ids).size(), 6u);
  EXPECT_EQ(requests("cdn.hollowfen.net").size(), 0u);
  // The unknown mod and the refused URL are asked again; everything else is cached.
  for (const auto& r : requests("mods.hollowfen.net")) {
    EXPECT_TRUE(r.target == "/api/mod/nosuchmod") << r.target;
  }
}

TEST_F(OverHttps, FullBatchStaysWithinFourConnectionsPerHost) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 30; ++i) ids.push_back(std::to_string(i));
  // At 300000 bytes the archives are above the 256 KiB limit for whole reads, so each takes
  // several range requests. The delay makes requests overlap, which puts the connection limit to
  // use.
  server_->script("[]", R"("archive": {"size": 300000}, "delay_ms": 5)");
  auto rows = inspect_mod_dependencies_batch(*state_, ids);
  EXPECT_EQ(rows.size(), 24u);
  std::set<std::string> asked;
  for (const auto& host : {"mods.hollowfen.net", "cdn.hollowfen.net"}) {
    std::set<int> connections;
    for (const auto& r : requests(host)) {
      connections.insert(r.connection);
      // "/api/mod/" is nine characters long, so substr(9) leaves the bare id.
      if (r.target.starts_with("/api/mod/")) asked.insert(r.target.substr(9));
    }
    // This counts distinct connections over the whole batch, so closing one and opening another
    // would also raise the number.
    EXPECT_LE(connections.size(), 4u) << host;
  }
  EXPECT_EQ(asked.size(), 24u);
  EXPECT_FALSE(asked.contains("25"));
}

}  // namespace
