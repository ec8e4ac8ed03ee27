// The mod database client, cache and commands against the fake mod database over HTTPS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "services/moddb/moddb.hpp"
#include "support/fake_moddb/fake_moddb.hpp"

namespace {

using namespace hfm::moddb;
using hfm::testing::FakeModDb;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Start of the fake clock in seconds. The tests only move forward from it, so their results depend
// on the seconds added and not on this value.
constexpr std::uint64_t kT0 = 1'700'000'000;

// Tests here share one fake server but nothing else: gtest builds a new fixture object for each
// test, so the clock is back at kT0 and the state has an empty cache. SetUp wipes the server's
// script and log, which lets a test count requests from zero and keeps one test's scripted answers
// out of the next.
class ModDbClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new FakeModDb(); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    db_->clear_script();
    db_->clear_log();
    state_ = make_state(db_->client());
  }
  // The clock lambda holds its own copy of the shared pointer, not a reference to the fixture.
  // States made by one test therefore read the same clock, and a single advance ages the entries
  // in all of them.
  std::unique_ptr<ModDbState> make_state(hfm::http::HttpClient client) {
    auto now = now_;
    return std::make_unique<ModDbState>(std::move(client),
                                        [now] { return std::optional<std::uint64_t>(*now); });
  }
  // Ages cached entries without sleeping, so a lifetime can be tested to the exact second.
  void advance(std::uint64_t seconds) { *now_ += seconds; }
  // Folds success and failure into one string, so that a table row can state either outcome. A
  // success gives "<ok>" and drops the detail; a test that needs the content must call
  // fetch_mod_detail itself.
  static std::string detail_error(ModDbState& s, std::string_view id) {
    auto r = fetch_mod_detail(s, id);
    return r.ok() ? "<ok>" : r.error();
  }

  static FakeModDb* db_;
  // Atomic because a fetch running on another thread, as in the test with the slow fetch, may read
  // the clock while the test thread uses the same state.
  std::shared_ptr<std::atomic<std::uint64_t>> now_ = std::make_shared<std::atomic<std::uint64_t>>(kT0);
  std::unique_ptr<ModDbState> state_;
};
FakeModDb* ModDbClient::db_ = nullptr;

// Making the state, as start-up does, sets up no transport: its client is made on the
// first request.
TEST(ModDbStart, MakingTheStateSetsUpNoTransport) {
  // A transport of its own, so that no client built before could be reused.
  const char* old = std::getenv("HFM_TEST_CONNECT_TO");
  // Copied before setenv runs, because changing the variable may invalidate the pointer that
  // getenv returned. Afterwards the old pointer is only tested for null.
  const std::string saved = old ? old : "";
  ::setenv("HFM_TEST_CONNECT_TO", "start-check.invalid:443=127.0.0.1:9", 1);
  // The counter belongs to the whole process, and other tests may already have raised it, so the
  // check compares before and after instead of expecting zero.
  const std::size_t before = hfm::http::detail::cores_built();
  { ModDbState state; }
  EXPECT_EQ(hfm::http::detail::cores_built(), before);
  // A variable that was not set must be removed again rather than set to an empty text, since code
  // that reads it can tell the two apart.
  if (old) {
    ::setenv("HFM_TEST_CONNECT_TO", saved.c_str(), 1);
  } else {
    ::unsetenv("HFM_TEST_CONNECT_TO");
  }
}

TEST_F(ModDbClient, DetailKeyFreshnessAndNotFound) {
  // The message quotes the id exactly as the caller gave it, with its spaces and capitals,
  // although the request uses the trimmed, lower-cased key.
  EXPECT_EQ(detail_error(*state_, " Unknown "), "Mod ' Unknown ' not found on Mod DB");
  // The request asks for the cache key (trimmed, lower-cased), so the answer is the same
  // whether or not the detail is cached.
  auto found = fetch_mod_detail(*state_, " SimpleRuins1 ");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(db_->count("/api/mod/simpleruins1"), 1u);
  EXPECT_EQ(found.value().name, FakeModDb::mod_name(1));
  EXPECT_EQ(found.value().releases.size(), 2u);

  db_->clear_log();
  // The lifetime ends at exactly 900 s: at age 899 the entry still answers, and one more second
  // makes it stale. The different spelling used after that is not what causes the request, since
  // both spellings lead to the same key.
  advance(899);
  EXPECT_EQ(detail_error(*state_, " SimpleRuins1 "), "<ok>");
  EXPECT_EQ(db_->requests().size(), 0u) << "a fresh cached detail makes no request";
  advance(1);
  EXPECT_EQ(detail_error(*state_, "simpleruins1"), "<ok>");
  EXPECT_EQ(db_->count("/api/mod/"), 1u);
}

TEST_F(ModDbClient, DotSegmentIdsAreRefusedWithoutARequest) {
  // After trimming, these ids are "." or "..", which URL rules treat as steps within the path:
  // "/api/mod/.." would resolve to "/api/". They must be refused before a URL is built, and the
  // message again quotes the untrimmed id.
  for (const char* id : {"..", " . ", " .. "}) {
    EXPECT_EQ(detail_error(*state_, id), "Invalid mod id '" + std::string(id) + "'");
  }
  EXPECT_EQ(db_->requests().size(), 0u);
  // Dots inside a name are plain characters of the segment.
  EXPECT_EQ(detail_error(*state_, "..x"), "Mod '..x' not found on Mod DB");
}

TEST_F(ModDbClient, AnswerChecks) {
  // An answer of exactly the greatest accepted size: 16 << 20 is 16777216 bytes. The JSON is
  // padded with trailing spaces, which a JSON reader skips, so only the size is on trial. The
  // "over" row is one byte longer and must fail.
  const std::string big = (stdfs::path(std::getenv("XDG_CACHE_HOME")) / "big.json").string();
  {
    std::string body = R"({"statuscode":"1","mod":{"modid":1,"name":"x"}})";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the server is asked to send the file.
    std::ofstream(big, std::ios::binary) << body << std::string((16u << 20) - body.size(), ' ');
  }
  // The size limit is reached in two ways: "over" really sends too many bytes, while "liar" sends
  // two bytes but announces 16777217 in its length header. "reset" breaks the connection after
  // 5000 of 100000 bytes, which must count as a read failure and not as a short answer.
  db_->script(R"([
    {"path": "/api/mod/s404", "status": 404},
    {"path": "/api/mod/s503", "status": 503, "body": "{}"},
    {"path": "/api/mod/s599", "status": 599},
    {"path": "/api/mod/text", "body": "<html>"},
    {"path": "/api/mod/num", "body": "{\"statuscode\":200,\"mod\":null}"},
    {"path": "/api/mod/gone", "body": "{\"statuscode\":\"404\"}"},
    {"path": "/api/mod/odd", "body": "{\"statuscode\":\"500\",\"mod\":{\"modid\":2,\"name\":\"y\"}}"},
    {"path": "/api/mod/exact", "body_file": ")" +
              big + R"("},
    {"path": "/api/mod/over", "body_size": 16777217},
    {"path": "/api/mod/liar", "body": "{}", "content_length": 16777217},
    {"path": "/api/mod/reset", "body_size": 100000, "reset_after": 5000},
    {"path": "/api/mod/far", "redirect": "https://cdn.hollowfen.net/api/mod/odd"},
    {"path": "/api/mod/away", "redirect": "https://example.com/api/mod/odd"},
    {"path": "/api/mod/plain", "redirect": "http://mods.hollowfen.net/api/mod/odd"}
  ])");
  struct Row {
    const char* id;
    std::string expected;  // "<ok>", or the start of the message
    std::string contains = "";
  };
  // With HTTP success, the presence of a mod decides the outcome and not the text of its
  // statuscode: "odd" says "500" but carries a mod and is accepted, while "gone" has none and is
  // reported as not found. "num" fails earlier, because a numeric statuscode does not parse.
  const Row rows[] = {
      {"s404", "Mod DB returned HTTP 404 Not Found"},
      {"s503", "Mod DB returned HTTP 503 Service Unavailable"},
      {"s599", "Mod DB returned HTTP 599 <unknown status code>"},
      {"text", "Failed to parse mod detail: "},
      {"num", "Failed to parse mod detail: invalid type: integer `200`, expected a string at line 1 column "},
      {"gone", "Mod 'gone' not found on Mod DB"},
      {"odd", "<ok>"},
      {"exact", "<ok>"},
      {"over", "mod detail exceeds maximum response size"},
      {"liar", "mod detail exceeds maximum response size"},
      {"reset", "Failed reading mod detail: "},
      {"far", "<ok>"},
      {"away", "Failed to fetch mod detail: ", "Blocked redirect to untrusted or insecure URL"},
      {"plain", "Failed to fetch mod detail: "},
  };
  for (const auto& r : rows) {
    std::string got = detail_error(*state_, r.id);
    // Only the start is compared, because the rest of several messages comes from the transport or
    // the parser. The whole text is printed on failure.
    EXPECT_EQ(got.substr(0, r.expected.size()), r.expected) << r.id << ": " << got;
    EXPECT_NE(got.find(r.contains), std::string::npos) << r.id << ": " << got;
  }
  // A refused answer stores nothing.
  EXPECT_EQ(state_->cache.details.size(), 3u);  // odd, exact and far (its own key)
}

TEST_F(ModDbClient, RedirectLimitAndSendFailure) {
  // The number in the path is the count of redirects before the final body. Id 4 passes and id 5
  // fails, which pins the limit from both sides.
  db_->script(R"([{"path": "/api/*", "handler": "redirect_countdown",
                   "final_body": "{\"statuscode\":\"1\",\"mod\":{\"modid\":3,\"name\":\"z\"}}"}])");
  EXPECT_EQ(detail_error(*state_, "4"), "<ok>");  // four redirects are followed
  std::string refused = detail_error(*state_, "5");
  EXPECT_EQ(refused.rfind("Failed to fetch mod detail: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Too many HTTP redirects"), std::string::npos) << refused;

  db_->script(R"([{"path": "/api/mod/1", "handler": "fake_moddb", "delay_ms": 3000}])");
  // The server waits 3000 ms and this client allows 1000 ms, so the request ends in the client's
  // timeout. That is reported with the same prefix as a refused redirect.
  auto impatient = make_state(db_->client(1000ms));
  std::string got = detail_error(*impatient, "1");
  EXPECT_EQ(got.rfind("Failed to fetch mod detail: ", 0), 0u) << got;
}

TEST_F(ModDbClient, SearchQueryKeyAndCache) {
  SearchArgs a;
  a.tag_ids = {15, 12};
  a.order_by = "Downloads";
  ASSERT_TRUE(search_moddb(*state_, a).ok());
  // The second search differs in tag order, in the case of the sort name and in its text, yet
  // makes no request: none of these is part of the cache key. The one request sent keeps the first
  // caller's tag order and capitals.
  SearchArgs b = a;
  b.tag_ids = {12, 15};
  b.order_by = "downloads";
  b.text = "ruins";
  ASSERT_TRUE(search_moddb(*state_, b).ok());
  auto log = db_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/api/mods?tagids%5B%5D=15&tagids%5B%5D=12&orderby=Downloads");
  EXPECT_EQ(log[0].header("user-agent").value_or(""), "HollowfenModManager/1.2.5");

  SearchArgs plain;
  // A sort name of blanks only is left out of the query instead of being sent as an empty
  // parameter.
  plain.order_by = "  ";
  plain.game_version_id = 103;
  auto list = search_moddb(*state_, plain);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(db_->requests().back().target, "/api/mods?gameversions%5B%5D=103");
  plain.game_version_id.reset();
  list = search_moddb(*state_, plain);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(db_->requests().back().target, "/api/mods");
  ASSERT_EQ(list.value().size(), 300u);
  EXPECT_EQ(list.value()[0].name, FakeModDb::mod_name(1));  // the database's order
  // The answer's JSON is the cached list's, whether put together from the kept JSON or
  // encoded afresh.
  const std::string listed = hfm::json::encode_compact(list.value().list);
  EXPECT_EQ(search_result_json(list.value()), listed);
  EXPECT_EQ(hfm::json::encode_compact(list.value()), listed);

  // Blank texts, and texts without letters or digits, keep the order and share the
  // cached list; a text ranks it.
  db_->clear_log();
  // The pointers are compared, not the contents: the results must share the one cached list rather
  // than copy its 300 entries. Having no order means the list is read as it stands.
  for (const char* text : {"", "   ", "  --  "}) {
    plain.text = text;
    auto same = search_moddb(*state_, plain);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same.value().list.get(), list.value().list.get()) << "'" << text << "'";
    EXPECT_FALSE(same.value().order.has_value()) << "'" << text << "'";
  }
  plain.text = " Simple Ruins 1 ";
  auto ranked = search_moddb(*state_, plain);
  ASSERT_TRUE(ranked.ok());
  ASSERT_FALSE(ranked.value().empty());
  EXPECT_LT(ranked.value().size(), 300u);
  EXPECT_EQ(ranked.value()[0].modid, 1);
  // The ranked answer reads the cached list; its JSON is the array of the ranked summaries.
  EXPECT_EQ(ranked.value().list.get(), list.value().list.get());
  // Indexing goes through the ranked order, so these copies give the expected JSON independently
  // of the kept JSON pieces that search_result_json may use.
  std::vector<ModDbSummary> copies;
  for (std::size_t i = 0; i < ranked.value().size(); ++i) copies.push_back(ranked.value()[i]);
  const std::string expected = hfm::json::encode_compact(copies);
  EXPECT_EQ(search_result_json(ranked.value()), expected);
  EXPECT_EQ(hfm::json::encode_compact(ranked.value()), expected);
  // A result can be empty in two ways: with no list at all, or with a full list and an order that
  // selects nothing. The second still carries encoded JSON for the list, none of which may reach
  // the output.
  for (const SearchResult& empty :
       {SearchResult{},
        SearchResult{list.value().list, std::vector<std::size_t>{}, ranked.value().encoded}}) {
    EXPECT_EQ(search_result_json(empty), "[]");
  }
  EXPECT_EQ(db_->requests().size(), 0u);

  // Lifetime 900 s; a forced refresh skips the cache but replaces the entry.
  advance(899);
  ASSERT_TRUE(search_moddb(*state_, plain).ok());
  EXPECT_EQ(db_->requests().size(), 0u);
  plain.force_refresh = true;
  ASSERT_TRUE(search_moddb(*state_, plain).ok());
  EXPECT_EQ(db_->requests().size(), 1u);
  plain.force_refresh = false;
  advance(500);  // stale for the first entry, fresh for the refreshed one
  ASSERT_TRUE(search_moddb(*state_, plain).ok());
  EXPECT_EQ(db_->requests().size(), 1u);
  // Traced from the first fetch: the refresh came at 899 s, the next search at 1399 s found an
  // entry aged 500 s, and this step brings it to exactly 900 s, so a second request follows.
  advance(400);
  ASSERT_TRUE(search_moddb(*state_, plain).ok());
  EXPECT_EQ(db_->requests().size(), 2u);
}

TEST_F(ModDbClient, SearchFailuresStoreNothing) {
  db_->script(R"([{"path": "/api/mods?orderby=x", "body": "{\"mods\":[]}"},
                  {"path": "/api/mods", "status": 502}])");
  auto bad = search_moddb(*state_, SearchArgs{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Mod DB returned HTTP 502 Bad Gateway");
  SearchArgs x;
  x.order_by = "x";
  auto unparsable = search_moddb(*state_, x);
  ASSERT_FALSE(unparsable.ok());
  EXPECT_EQ(unparsable.error().rfind("Failed to parse Mod DB response: missing field `statuscode`", 0), 0u);
  EXPECT_TRUE(state_->cache.lists.empty());
}

TEST_F(ModDbClient, FiltersOrderFreshnessAndFailures) {
  // One call needs two answers, tags and game versions, which is why a refresh counts as two
  // requests. Filters live longer than lists and details: fresh at 3599 s, stale at 3600 s.
  auto f = get_moddb_filters(*state_);
  ASSERT_TRUE(f.ok()) << f.error();
  ASSERT_EQ(f.value().gameVersions.size(), 6u);
  EXPECT_EQ(f.value().gameVersions.front().name, "1.23.0");  // newest first
  EXPECT_EQ(f.value().tags.front().name, "Building");
  db_->clear_log();
  advance(3599);
  auto cached = get_moddb_filters(*state_);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached.value(), f.value());
  EXPECT_EQ(db_->requests().size(), 0u);
  advance(1);
  ASSERT_TRUE(get_moddb_filters(*state_).ok());
  EXPECT_EQ(db_->requests().size(), 2u);

  struct Row {
    const char* name;
    const char* script;
    std::string expected;
  };
  // When both answers fail, the error for tags is the one reported: 503 from the tags wins over
  // 500 from the versions. If only the versions fail, the call still fails as a whole and no
  // half-filled filters are kept.
  const Row rows[] = {
      {"both unsendable",
       R"([{"path": "/api/tags", "redirect": "https://example.com/"},
           {"path": "/api/gameversions", "redirect": "https://example.com/"}])",
       "Failed to fetch tags: "},
      {"versions unsendable", R"([{"path": "/api/gameversions", "redirect": "https://example.com/"}])",
       "Failed to fetch game versions: "},
      {"both refused",
       R"([{"path": "/api/tags", "status": 503}, {"path": "/api/gameversions", "status": 500}])",
       "Mod DB returned HTTP 503 Service Unavailable"},
      {"versions unparsable", R"([{"path": "/api/gameversions", "body": "[]"}])",
       "Failed to parse game versions: invalid length 0, expected struct ModDbGameVersionsResponse with 2 "
       "elements"},
  };
  for (const auto& r : rows) {
    // The fixture's state already holds filters from the first half of the test, so each row needs
    // an empty cache.
    auto fresh = make_state(db_->client());
    db_->script(r.script);
    auto got = get_moddb_filters(*fresh);
    ASSERT_FALSE(got.ok()) << r.name;
    EXPECT_EQ(got.error().substr(0, r.expected.size()), r.expected) << r.name << ": " << got.error();
    EXPECT_FALSE(fresh->cache.filters.has_value()) << r.name;
  }
}

TEST_F(ModDbClient, LookupsAreAnsweredWhileAFetchIsOnTheNetwork) {
  // Fills the list cache first, so that the timed searches below need no network of their own.
  ASSERT_TRUE(search_moddb(*state_, SearchArgs{}).ok());
  db_->script(R"([{"path": "/api/mod/2", "handler": "fake_moddb", "delay_ms": 1500}])");
  // The future from std::async waits for its thread when destroyed, so an assertion that returns
  // early cannot leave the fetch running on a destroyed state.
  auto slow = std::async(std::launch::async, [&] { return fetch_mod_detail(*state_, "2"); });
  std::this_thread::sleep_for(200ms);
  auto started = std::chrono::steady_clock::now();
  SearchArgs typed;
  typed.text = "ruins";
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(search_moddb(*state_, typed).ok());
  // If a lock were held during the fetch, the first search would wait for about the remaining 1300
  // ms of the 1500 ms delay. The 700 ms bound fails in that case, yet leaves room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 700ms);
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout) << "the fetch should still be on the network";
  ASSERT_TRUE(slow.get().ok());
}

TEST_F(ModDbClient, StoresPersistAndClearForgets) {
  stdfs::path dir = stdfs::path(std::getenv("XDG_CACHE_HOME")) / "persist";
  load_moddb_cache(*state_, dir);  // sets the path; no file yet
  ASSERT_TRUE(search_moddb(*state_, SearchArgs{}).ok());
  ASSERT_TRUE(fetch_mod_detail(*state_, "3").ok());
  ASSERT_TRUE(stdfs::exists(dir / "moddb_cache.json"));

  auto restarted = make_state(db_->client());
  load_moddb_cache(*restarted, dir);
  // The restarted state shares the test's clock, so the loaded entries keep their age and count as
  // fresh.
  EXPECT_EQ(restarted->cache.lists.size(), 1u);
  EXPECT_EQ(restarted->cache.details.count("3"), 1u);

  ASSERT_TRUE(clear_moddb_cache(*restarted).ok());
  EXPECT_FALSE(stdfs::exists(dir / "moddb_cache.json"));
  db_->clear_log();
  ASSERT_TRUE(search_moddb(*restarted, SearchArgs{}).ok());
  ASSERT_TRUE(fetch_mod_detail(*restarted, "3").ok());
  ASSERT_TRUE(get_moddb_filters(*restarted).ok());
  // One request for the list, one for the detail and two for the filters: nothing survived the
  // clearing. The file exists again afterwards, so clearing removes the content but keeps the path
  // for later stores.
  EXPECT_EQ(db_->requests().size(), 4u);
  EXPECT_TRUE(stdfs::exists(dir / "moddb_cache.json"));
}

}  // namespace
