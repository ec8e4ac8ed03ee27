// Cache lifetimes, caps, the file format and the start-up loader.
#include "services/moddb/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/http/client.hpp"
#include "services/moddb/moddb.hpp"

namespace {

using namespace hfm::moddb;
namespace stdfs = std::filesystem;

// The JSON texts below spell this stamp out as 1700000000, so change both together. It is large
// enough that subtracting the ages used here never wraps below zero.
constexpr std::uint64_t kNow = 1'700'000'000;

// Each call builds a new shared list, so tests compare the pointed-to contents, not the pointers.
SummaryList one_mod(std::int64_t id) {
  ModDbSummary s;
  s.modid = id;
  s.name = "Mod " + std::to_string(id);
  return std::make_shared<const std::vector<ModDbSummary>>(std::vector<ModDbSummary>{s});
}

DiskCache cache_with_lists(std::initializer_list<std::uint64_t> stamps) {
  DiskCache c;
  int i = 0;
  for (std::uint64_t at : stamps) c.lists["k" + std::to_string(i++)] = {at, one_mod(i)};
  return c;
}

TEST(ModDbCache, AgeRulesPerStore) {
  struct Row {
    const char* name;
    std::uint64_t age_lists_details;  // age of the list and detail entries
    std::uint64_t age_filters;
    std::uint64_t age_release;
    bool kept;
  };
  // Lifetimes are 900 s for lists and details, 3600 s for filters and 604800 s (seven days) for
  // release info. An entry is kept only while its age is below the lifetime; at exactly 900 s a
  // list is already stale.
  const Row rows[] = {
      {"just below every lifetime", 899, 3599, 604799, true},
      {"at every lifetime", 900, 3600, 604800, false},
  };
  for (const auto& r : rows) {
    DiskCache c;
    c.lists["l"] = {kNow - r.age_lists_details, one_mod(1)};
    c.details["d"] = {kNow - r.age_lists_details, ModDbDetail{}};
    c.filters = CacheEntry<ModDbFilters>{kNow - r.age_filters, {}};
    c.release_modinfo["rel:1"] = {kNow - r.age_release, {}};
    // The freshness test and the pruning must agree at the boundary, so both are checked with the
    // same ages.
    EXPECT_EQ(is_fresh(kNow, kNow - r.age_lists_details, kListTtl), r.kept) << r.name;
    EXPECT_EQ(is_fresh(kNow, kNow - r.age_filters, kFiltersTtl), r.kept) << r.name;
    prune_moddb_cache(c, kNow);
    EXPECT_EQ(c.lists.size(), r.kept ? 1u : 0u) << r.name;
    EXPECT_EQ(c.details.size(), r.kept ? 1u : 0u) << r.name;
    EXPECT_EQ(c.filters.has_value(), r.kept) << r.name;
    EXPECT_EQ(c.release_modinfo.size(), r.kept ? 1u : 0u) << r.name;
  }
  // Stored in the future: age 0, fresh and kept.
  EXPECT_TRUE(is_fresh(kNow, kNow + 5000, kListTtl));
  // Unreadable clock: everything is fresh and no entry leaves by age.
  EXPECT_TRUE(is_fresh(std::nullopt, 0, kListTtl));
  // Stamps 1 and 2 would be long expired under any clock near kNow; they stay only because the
  // time is unknown.
  DiskCache old = cache_with_lists({1, 2});
  old.filters = CacheEntry<ModDbFilters>{0, {}};
  prune_moddb_cache(old, std::nullopt);
  EXPECT_EQ(old.lists.size(), 2u);
  EXPECT_TRUE(old.filters.has_value());
}

TEST(ModDbCache, CapsDropTheOldestStamps) {
  DiskCache c;
  // One entry more than the cap of 40. The stamps are at most 100 s old, so age removes nothing
  // and only the cap can act.
  for (int i = 0; i < 41; ++i)
    c.lists["k" + std::to_string(i)] = {kNow - 100 + static_cast<std::uint64_t>(i), one_mod(i)};
  // At 500 s old, k7 is still within the 900 s lifetime, so its removal must come from the cap.
  c.lists["k7"].fetched_at = kNow - 500;  // the oldest is not the first inserted
  prune_moddb_cache(c, kNow);
  EXPECT_EQ(c.lists.size(), 40u);
  EXPECT_FALSE(c.lists.count("k7"));
  // Pruning a cache already at its cap must remove nothing more.
  prune_moddb_cache(c, kNow);
  EXPECT_EQ(c.lists.size(), 40u);

  DiskCache d;
  for (int i = 0; i < 205; ++i)
    d.details["m" + std::to_string(i)] = {kNow - static_cast<std::uint64_t>(i), {}};
  // These stamps are all equal, so the test checks how many entries remain and not which ones.
  for (int i = 0; i < 1003; ++i) d.release_modinfo["rel:" + std::to_string(i)] = {0, {}};
  prune_moddb_cache(d, std::nullopt);  // caps apply without a clock too
  EXPECT_EQ(d.details.size(), 200u);
  EXPECT_EQ(d.release_modinfo.size(), 1000u);
  // A higher number means an older stamp, so the five dropped entries must be m200 to m204.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(d.details.count("m" + std::to_string(i))) << i;
}

TEST(ModDbCache, FileFormatRoundTrip) {
  DiskCache c;
  c.lists["q=|tags=[]|gv=|order="] = {kNow, one_mod(3)};
  ModDbDetail detail;
  detail.modid = 9;
  detail.name = "Épée";
  ModDbRelease release;
  release.releaseid = 1;
  release.modversion = "1.0.0";
  detail.releases.push_back(release);
  c.details["9"] = {kNow - 1, detail};
  c.release_modinfo["rel:1"] = {kNow, RemoteModInfo{"a", std::nullopt, {{"b", "1.0"}}}};
  std::string text;
  serialize_disk_cache(text, c);
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // check. It also fixes the field order.
  EXPECT_EQ(
      text.rfind(R"({"lists":{"q=|tags=[]|gv=|order=":{"fetched_at":1700000000,"data":[{"modid":3,)", 0), 0u)
      << text;
  EXPECT_NE(text.find(R"(},"filters":null,"release_modinfo":{"rel:1":{"fetched_at":1700000000,"data":)"
                      R"({"modid":"a","version":null,"dependencies":{"b":"1.0"}}}}})"),
            std::string::npos)
      << text;
  // The first white space in the output must be the space inside "Mod 3".
  EXPECT_EQ(text.find_first_of(" \n"), text.find(" 3"));  // no white space but inside texts
  auto back = disk_cache_from_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // List data is held by pointer and must be dereferenced to compare contents; detail and release
  // data compare directly.
  EXPECT_EQ(*back.value().lists.at("q=|tags=[]|gv=|order=").data, *one_mod(3));
  EXPECT_EQ(back.value().details.at("9").data, detail);
  EXPECT_EQ(back.value().details.at("9").fetched_at, kNow - 1);
  EXPECT_EQ(back.value().release_modinfo.at("rel:1").data, c.release_modinfo.at("rel:1").data);
  EXPECT_FALSE(back.value().filters.has_value());
}

// Gives each test its own directory, named after the test, so their cache files do not mix.
// XDG_CACHE_HOME must be set before the tests run, since the path is built from it.
class CacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::path(std::getenv("XDG_CACHE_HOME")) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    stdfs::create_directories(dir_);
  }
  // Replaces any earlier file. Binary mode keeps the byte count exact, which the size limit test
  // relies on, and the temporary stream is closed before the path is returned.
  stdfs::path write(const std::string& text) {
    auto p = dir_ / "moddb_cache.json";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static Clock at(std::uint64_t t) {
    return [t] { return std::optional<std::uint64_t>(t); };
  }
  stdfs::path dir_;
};

TEST_F(CacheFile, LoaderIgnoresBadFiles) {
  const std::string entry = R"({"fetched_at":1700000000,"data":[]})";
  struct Row {
    const char* name;
    std::string text;
    bool loads;
  };
  // Lists and details are required, while filters and release_modinfo may be missing. One invalid
  // value, such as a text modid or a negative stamp, rejects the whole file instead of just its
  // entry. The array row shows that fields are also accepted by position.
  const Row rows[] = {
      {"complete", R"({"lists":{"a":)" + entry + R"(},"details":{},"filters":null,"release_modinfo":{}})",
       true},
      {"without release_modinfo", R"({"lists":{},"details":{},"filters":null})", true},
      {"as an array", R"([{},{},null])", true},
      {"without details", R"({"lists":{},"filters":null})", false},
      {"negative stamp", R"({"lists":{"a":{"fetched_at":-1,"data":[]}},"details":{}})", false},
      {"one bad summary",
       R"({"lists":{"a":{"fetched_at":1,"data":[{"modid":"1","name":"x"}]}},"details":{}})", false},
      {"entry without data", R"({"lists":{"a":{"fetched_at":1}},"details":{}})", false},
      {"not JSON", "{lists", false},
      {"trailing text", R"({"lists":{},"details":{}} {})", false},
  };
  for (const auto& r : rows) {
    auto loaded = read_moddb_cache_file(write(r.text), at(kNow));
    EXPECT_EQ(loaded.has_value(), r.loads) << r.name;
  }
  EXPECT_FALSE(read_moddb_cache_file(dir_ / "absent.json", at(kNow)).has_value());
}

TEST_F(CacheFile, SizeLimitAndPruneOnLoad) {
  std::string body =
      R"({"lists":{"old":{"fetched_at":1,"data":[]},"new":{"fetched_at":1700000000,"data":[]}},"details":{}})";
  // Trailing spaces keep the JSON valid while bringing the file to exactly 16 MiB (16777216
  // bytes), which still loads. One more space makes it too large.
  std::string padded = body + std::string((16u << 20) - body.size(), ' ');
  auto loaded = read_moddb_cache_file(write(padded), at(kNow));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->lists.size(), 1u);  // the stale entry is dropped on load
  EXPECT_TRUE(loaded->lists.count("new"));
  EXPECT_FALSE(read_moddb_cache_file(write(padded + " "), at(kNow)).has_value());
}

// A state whose client is never used (no request leaves these tests).
std::unique_ptr<ModDbState> offline_state(Clock clock) {
  return std::make_unique<ModDbState>(hfm::http::build_fallback_http_client(), std::move(clock));
}

TEST_F(CacheFile, PersistWritesOnlyOnceThePathIsKnown) {
  auto state = offline_state(at(kNow));
  state->cache.lists["k"] = {kNow, one_mod(1)};
  // The state has not been given a directory yet, so this call has nowhere to write and must leave
  // no file.
  persist_moddb_cache(*state);
  EXPECT_FALSE(stdfs::exists(dir_ / "moddb_cache.json"));

  // Loading also tells the state where its file belongs, even when none exists, so the next
  // persist can write.
  load_moddb_cache(*state, dir_);  // no file yet: the memory stays as it is
  EXPECT_EQ(state->cache.lists.size(), 1u);
  persist_moddb_cache(*state);
  // A second state stands in for a restart. Ten seconds later the entry is still well within its
  // 900 s lifetime.
  auto restarted = offline_state(at(kNow + 10));
  load_moddb_cache(*restarted, dir_);
  ASSERT_EQ(restarted->cache.lists.size(), 1u);
  EXPECT_EQ(*restarted->cache.lists.at("k").data, *one_mod(1));

  // Clearing must remove both the file and the entries in memory, or the next load would bring
  // them back.
  ASSERT_TRUE(clear_moddb_cache(*restarted).ok());
  EXPECT_FALSE(stdfs::exists(dir_ / "moddb_cache.json"));
  EXPECT_TRUE(restarted->cache.lists.empty());
  EXPECT_TRUE(clear_moddb_cache(*restarted).ok());  // no file: still a success
}

TEST_F(CacheFile, ClearDuringLoadIsNotUndone) {
  write(R"({"lists":{"k":{"fetched_at":1700000000,"data":[]}},"details":{}})");
  // Declared before the state because its clock captures both variables by reference. The pointer
  // stays null until the state exists, so the clock cannot clear a state that is still being
  // built.
  ModDbState* self = nullptr;
  std::atomic<int> calls{0};
  // The loader reads the clock after the file is in memory: clear right then.
  auto state = offline_state([&]() -> std::optional<std::uint64_t> {
    // Only the first clock call clears; later ones just return the time. The clear runs from
    // inside the loader's own call, so it must be able to finish there.
    if (calls++ == 0 && self) {
      EXPECT_TRUE(clear_moddb_cache(*self).ok());
    }
    return kNow;
  });
  self = state.get();
  load_moddb_cache(*state, dir_);
  EXPECT_GE(calls.load(), 1);
  // The entry is stamped kNow and would pass the age check, so an empty list shows that the clear
  // won over the data already read.
  EXPECT_TRUE(state->cache.lists.empty());
}

TEST_F(CacheFile, ClearBeforeTheLoadIsNotUndone) {
  DiskCache saved;
  ModDbDetail detail;
  detail.modid = 9;
  saved.details["9"] = {kNow, detail};
  std::string text;
  serialize_disk_cache(text, saved);
  // Proves that the file is loadable, so the empty cache below can only result from the earlier
  // clear.
  ASSERT_TRUE(read_moddb_cache_file(write(text), at(kNow)).has_value());
  auto state = offline_state(at(kNow));
  // No directory is known yet, so this clear cannot delete the file. The later load has to honour
  // it by dropping the entries and removing the file.
  ASSERT_TRUE(clear_moddb_cache(*state).ok());
  load_moddb_cache(*state, dir_);
  EXPECT_TRUE(state->cache.details.empty());
  EXPECT_FALSE(stdfs::exists(dir_ / "moddb_cache.json"));
}

// Equivalent searches must share one key. Tags are sorted by number, so {15, 12} and {12, 15} give
// the same text, but duplicates stay, as in [-1, 3, 3]. The search text and order are trimmed and
// lower-cased, and an absent order gives the same key part as an empty one.
TEST(ModDbSearchKey, KeyForm) {
  EXPECT_EQ(search_cache_key(std::nullopt, {15, 12}, 240, std::string("Downloads ")),
            "q=|tags=[12, 15]|gv=240|order=downloads");
  EXPECT_EQ(search_cache_key(std::nullopt, {}, std::nullopt, std::nullopt), "q=|tags=[]|gv=|order=");
  EXPECT_EQ(search_cache_key(std::string("  ÜBER "), {3, -1, 3}, -2, std::string("")),
            "q=über|tags=[-1, 3, 3]|gv=-2|order=");
}

}  // namespace
