#pragma once
// The mod database cache: entries stamped with the time they were stored, their
// lifetimes and caps, pruning, and the moddb_cache.json format.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/json/json.hpp"
#include "services/moddb/records.hpp"

namespace hfm::moddb {

// Whole seconds since 1970-01-01 UTC; nullopt when the system clock reads earlier.
using Clock = std::function<std::optional<std::uint64_t>()>;
Clock system_clock();

inline constexpr std::uint64_t kListTtl = 900;
inline constexpr std::uint64_t kDetailTtl = 900;
inline constexpr std::uint64_t kFiltersTtl = 3600;
inline constexpr std::uint64_t kReleaseModinfoTtl = 604800;
inline constexpr std::size_t kListCap = 40;
inline constexpr std::size_t kDetailCap = 200;
inline constexpr std::size_t kReleaseModinfoCap = 1000;
inline constexpr std::string_view kCacheFileName = "moddb_cache.json";

template <class T>
struct CacheEntry {
  std::uint64_t fetched_at = 0;
  T data{};
};

template <class T>
auto json_record(json::Tag<CacheEntry<T>>) {
  using E = CacheEntry<T>;
  return json::record<E>("CacheEntry", json::field("fetched_at", &E::fetched_at),
                         json::field("data", &E::data));
}

// A cached mod list is never changed once stored, so lookups share it instead of
// copying thousands of summaries on every keystroke.
using SummaryList = std::shared_ptr<const std::vector<ModDbSummary>>;

struct DiskCache {
  std::unordered_map<std::string, CacheEntry<SummaryList>> lists;
  std::unordered_map<std::string, CacheEntry<ModDbDetail>> details;
  std::optional<CacheEntry<ModDbFilters>> filters;
  std::unordered_map<std::string, CacheEntry<RemoteModInfo>> release_modinfo;
};

inline auto json_record(json::Tag<DiskCache>) {
  using namespace hfm::json;
  return record<DiskCache>("DiskCache", field("lists", &DiskCache::lists),
                           field("details", &DiskCache::details), field("filters", &DiskCache::filters),
                           field_or_default("release_modinfo", &DiskCache::release_modinfo));
}

// Now minus `fetched_at`, never below 0.
std::uint64_t entry_age(std::uint64_t now, std::uint64_t fetched_at);
// Fresh when the clock cannot be read, or the age is below `ttl`.
bool is_fresh(const std::optional<std::uint64_t>& now, std::uint64_t fetched_at, std::uint64_t ttl);
// The stamp of a new entry: now, or 0 when the clock cannot be read.
inline std::uint64_t stamp_of(const std::optional<std::uint64_t>& now) { return now.value_or(0); }

// Stale entries out, then the oldest beyond each cap; an old filters entry is dropped.
void prune_moddb_cache(DiskCache& cache, const std::optional<std::uint64_t>& now);

// The file format (compact JSON).
void serialize_disk_cache(std::string& out, const DiskCache& cache);
Result<DiskCache> disk_cache_from_json(std::string_view text);

// The cache file as loaded at start-up: nothing when missing, unreadable, above
// 16 MiB or invalid; otherwise pruned by the clock read once the file is in.
std::optional<DiskCache> read_moddb_cache_file(const std::filesystem::path& path, const Clock& clock);
Status write_moddb_cache_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace hfm::moddb

namespace hfm::json {

// Shared lists are written and read like plain lists.
template <>
struct Codec<moddb::SummaryList> {
  using List = std::vector<moddb::ModDbSummary>;
  static std::string_view expecting() { return Codec<List>::expecting(); }
  static void read(detail::TextReader& r, moddb::SummaryList& out) {
    auto list = std::make_shared<List>();
    Codec<List>::read(r, *list);
    out = std::move(list);
  }
  static void from(const Value& v, moddb::SummaryList& out) {
    auto list = std::make_shared<List>();
    Codec<List>::from(v, *list);
    out = std::move(list);
  }
  static void write(Writer& w, const moddb::SummaryList& list) {
    if (list) {
      Codec<List>::write(w, *list);
    } else {
      w.begin_array();
      w.end_array();
    }
  }
};

}  // namespace hfm::json
