#pragma once
// The mod database client: its shared state (HTTP client and cache), the four API
// requests, the cached detail fetch, the search, the filters and clearing the cache.
//
// Every operation here blocks its calling thread (command bodies run on worker
// threads). No cache lock is held while a request is on the network or a file is
// written: a lookup holds `cache_lock` shared only while it copies, a store holds it
// exclusively only while it inserts and prunes, then persists.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/http/client.hpp"
#include "services/moddb/cache.hpp"
#include "services/moddb/records.hpp"

namespace hfm::moddb {

inline constexpr std::chrono::milliseconds kModDbTimeout{30000};
inline constexpr std::size_t kModDbRedirectLimit = 5;

// The client of every mod database request: 30 s in all, redirects only to trusted
// HTTPS hosts of the mod database. Falls back to the plain client if it cannot be built.
http::HttpClient build_moddb_client();

class EncodedSummaries;

struct ModDbState {
  ModDbState();
  explicit ModDbState(http::HttpClient client, Clock clock = system_clock());

  http::HttpClient client;
  Clock clock;

  // Lock order: persist_lock, then cache_path_lock, then cache_lock.
  std::shared_mutex cache_lock;
  DiskCache cache;
  std::shared_mutex cache_path_lock;
  std::optional<std::filesystem::path> cache_path;
  std::mutex persist_lock;
  // Stores made while a PersistOnce lives only mark the cache as unwritten.
  std::atomic<int> persist_holds{0};
  std::atomic<bool> persist_pending{false};
  // Bumped (under cache_lock) by every clear, so that a load that began earlier does
  // not bring the cleared content back.
  std::uint64_t generation = 0;

  // The last list searched, its search index (type-erased) and its summaries' JSON,
  // reused while the same cached list is searched for each keystroke.
  std::mutex rank_memo_lock;
  SummaryList rank_memo_list;
  std::shared_ptr<const void> rank_memo_index;
  std::shared_ptr<const EncodedSummaries> rank_memo_encoded;

  std::optional<std::uint64_t> now() const { return clock(); }
};

// ---------------------------------------------------------------- requests

// The API base, e.g. "https://mods.hollowfen.net/api" (no trailing slash).
std::string moddb_api_base();

// Byte-wise percent-encoding that keeps only A-Z a-z 0-9 - . _ ~ (the mod id of a path).
std::string encode_path_segment(std::string_view text);
// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ kept, space as '+'.
std::string form_urlencode(std::string_view text);

// The mod list query without '?': "tagids%5B%5D=12&gameversions%5B%5D=240&orderby=downloads".
std::string mod_list_query(const std::vector<std::int64_t>& tag_ids, std::optional<std::int64_t> game_version,
                           const std::optional<std::string>& order);
std::string mod_list_url(const std::vector<std::int64_t>& tag_ids, std::optional<std::int64_t> game_version,
                         const std::optional<std::string>& order);
std::string mod_detail_url(std::string_view modid);
std::string tags_url();
std::string game_versions_url();

// A GET through the state's client; `send_failed` prefixes the client's error text
// ("Mod DB request failed: ").
Result<http::Response> send_moddb_request(const ModDbState& state, const std::string& url_text,
                                          std::string_view send_failed);

// Checks the status, bounds the body at 16 MiB and parses it. `label` names the body
// in the messages: "Mod DB returned HTTP {}", "{} exceeds maximum response size",
// "Failed reading {}: {}", "Failed to parse {}: {}".
Result<std::string> read_moddb_body(http::Response& response, std::string_view label);

template <class T>
Result<T> read_moddb_json(http::Response& response, std::string_view label) {
  HFM_TRY(std::string body, read_moddb_body(response, label));
  auto parsed = json::decode_json<T>(body);
  if (!parsed.ok()) return err("Failed to parse " + std::string(label) + ": " + parsed.error());
  return parsed;
}

// ---------------------------------------------------------------- cache plumbing

// Writes the whole cache to its file when the loader has set the path; never fails.
void persist_moddb_cache(ModDbState& state);

// What a store runs after inserting: persists at once, or leaves it to the PersistOnce
// that is open.
void persist_after_store(ModDbState& state);

// While one lives, the stores of every thread leave the file alone; the last one to go
// writes the cache once when anything was stored. A command that stores many entries
// (an update check over every installed mod) thus writes the file once.
class PersistOnce {
 public:
  explicit PersistOnce(ModDbState& state) : state_(state) { ++state_.persist_holds; }
  ~PersistOnce();
  PersistOnce(const PersistOnce&) = delete;
  PersistOnce& operator=(const PersistOnce&) = delete;

 private:
  ModDbState& state_;
};

// The start-up load of `cache_dir`/moddb_cache.json: sets the path first, then installs
// the file's content unless the cache was cleared meanwhile. Blocking; run it on a
// thread of its own.
void load_moddb_cache(ModDbState& state, const std::filesystem::path& cache_dir);

// ---------------------------------------------------------------- operations

// "q={}|tags={}|gv={}|order={}": text and order trimmed and lower-cased, tags sorted.
std::string search_cache_key(const std::optional<std::string>& text, const std::vector<std::int64_t>& tag_ids,
                             std::optional<std::int64_t> game_version,
                             const std::optional<std::string>& order);

// The mod's detail from the cache while fresh (900 s), else from the mod database.
Result<ModDbDetail> fetch_mod_detail(ModDbState& state, std::string_view modid);
// The same operation under the name other services know it by.
inline Result<ModDbDetail> load_mod_detail(ModDbState& state, std::string_view modid) {
  return fetch_mod_detail(state, modid);
}

struct SearchArgs {
  std::optional<std::string> text;
  std::vector<std::int64_t> tag_ids;
  std::optional<std::int64_t> game_version_id;
  std::optional<std::string> order_by;
  bool force_refresh = false;
};

// The compact JSON of each summary of one shared list, encoded on first use and then
// shared by every answer over that list. Safe to use from several threads at once.
class EncodedSummaries {
 public:
  explicit EncodedSummaries(SummaryList list);
  EncodedSummaries(const EncodedSummaries&) = delete;
  EncodedSummaries& operator=(const EncodedSummaries&) = delete;

  const SummaryList& list() const { return list_; }
  // The text of summary `i` of the list; `i` < its size.
  std::string_view at(std::size_t i) const;

 private:
  SummaryList list_;
  mutable std::once_flag built_;
  mutable std::string text_;
  mutable std::vector<std::size_t> ends_;  // summary i is [ends_[i-1], ends_[i])
};

// The answer of a search: the shared list and, when a text ranked it, the positions
// of the kept summaries best first. The summaries are read through the list, never
// copied; the JSON form is the array of the summaries in that order.
struct SearchResult {
  SummaryList list;
  std::optional<std::vector<std::size_t>> order;    // nothing: the whole list as it stands
  std::shared_ptr<const EncodedSummaries> encoded;  // the list's JSON, when kept

  std::size_t size() const {
    if (order) return order->size();
    return list ? list->size() : 0;
  }
  bool empty() const { return size() == 0; }
  // The `i`th summary of the answer; `i` < size().
  const ModDbSummary& operator[](std::size_t i) const { return (*list)[order ? (*order)[i] : i]; }
};

// The list for the tags, game version and order (cached 900 s under a key without
// the text), ranked locally when the text is not blank. The list is the cache's own.
Result<SearchResult> search_moddb(ModDbState& state, const SearchArgs& args);
// The compact JSON array of the answer's summaries, from their kept JSON when the
// answer has it; the same bytes as json::encode_compact(result).
std::string search_result_json(const SearchResult& result);
Result<ModDbFilters> get_moddb_filters(ModDbState& state);
Status clear_moddb_cache(ModDbState& state);

}  // namespace hfm::moddb

namespace hfm::json {

// Written like the list of the summaries it stands for; never read.
template <>
struct Codec<moddb::SearchResult> {
  static std::string_view expecting() { return Codec<std::vector<moddb::ModDbSummary>>::expecting(); }
  static void write(Writer& w, const moddb::SearchResult& result) {
    w.begin_array();
    const std::size_t n = result.size();
    for (std::size_t i = 0; i < n; ++i) Codec<moddb::ModDbSummary>::write(w, result[i]);
    w.end_array();
  }
};

}  // namespace hfm::json
