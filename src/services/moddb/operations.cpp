// The cached operations: detail fetch, search, filters, clearing, persisting, loading.
#include <algorithm>
#include <future>
#include <system_error>
#include <thread>

#include "foundation/core/limits.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/mod_search/mod_search.hpp"
#include "services/moddb/moddb.hpp"

namespace hfm::moddb {

namespace {

// Gives one spelling to texts that differ in case or outer spaces: " FooMod " and "foomod" share a
// cache entry.
std::string key_text(std::string_view text) { return unicode::to_lower(unicode::trim(text)); }

}  // namespace

// ---------------------------------------------------------------- persisting and loading

void persist_moddb_cache(ModDbState& state) {
  // Held until the file is written. Two persists therefore cannot finish in the wrong order and
  // leave the older snapshot on disk, and clear_moddb_cache cannot delete the file between a
  // snapshot and its write.
  std::lock_guard persist(state.persist_lock);
  std::optional<std::filesystem::path> path;
  {
    std::shared_lock lock(state.cache_path_lock);
    path = state.cache_path;
  }
  // Until load_moddb_cache has set the path, stores live in memory only.
  if (!path) return;
  std::string text;
  {
    // Exclusive although the cache is being saved, because pruning changes it. The text is
    // complete when the lock is released, so the slow file write holds up no lookup.
    std::unique_lock lock(state.cache_lock);
    prune_moddb_cache(state.cache, state.now());
    serialize_disk_cache(text, state.cache);
  }
  // read_moddb_cache_file refuses a file above the same limit, so writing this text would be
  // useless; the file already there is left alone.
  if (text.size() > limits::kModDbCacheFile) return;
  (void)write_moddb_cache_file(*path, text);
}

void persist_after_store(ModDbState& state) {
  // Marked before the holds are read: a PersistOnce closing meanwhile sees the mark.
  state.persist_pending = true;
  // The exchange lets one thread claim the mark and do the write. The mark is cleared before the
  // snapshot is taken, so a store made after the snapshot sets it again and is not lost.
  if (state.persist_holds == 0 && state.persist_pending.exchange(false)) persist_moddb_cache(state);
}

PersistOnce::~PersistOnce() {
  // With two holders alive the first to go takes the count from 2 to 1 and writes nothing; the
  // second reaches 0 and writes if a store left its mark.
  if (--state_.persist_holds == 0 && state_.persist_pending.exchange(false)) persist_moddb_cache(state_);
}

void load_moddb_cache(ModDbState& state, const std::filesystem::path& cache_dir) {
  const std::filesystem::path path = cache_dir / kCacheFileName;
  std::uint64_t generation = 0;
  {
    // Under persist_lock, so that a clear either finds the path set (and removes the
    // file itself) or has already bumped the counter seen here.
    std::lock_guard persist(state.persist_lock);
    {
      std::unique_lock lock(state.cache_path_lock);
      state.cache_path = path;
    }
    {
      std::shared_lock lock(state.cache_lock);
      generation = state.generation;
    }
    if (generation != 0) {
      // The load runs once per state: a clear before it could not reach the file yet.
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return;
    }
  }
  // No lock is held during the read, so searches and a clear can run meanwhile. Such a clear moves
  // the generation from 0 to 1, and the comparison below then discards what was read.
  auto loaded = read_moddb_cache_file(path, state.clock);
  if (!loaded) return;
  std::unique_lock lock(state.cache_lock);
  // A clear that ran while the file was being read wins over the old content.
  if (state.generation != generation) return;
  state.cache = std::move(*loaded);
}

// ---------------------------------------------------------------- remote modinfo

std::optional<RemoteModInfo> cached_release_modinfo(ModDbState& state, const std::string& key) {
  // Covers the freshness check and the copy of the data as well: the iterator may dangle once
  // another thread can insert or prune.
  std::shared_lock lock(state.cache_lock);
  auto it = state.cache.release_modinfo.find(key);
  if (it == state.cache.release_modinfo.end() ||
      !is_fresh(state.now(), it->second.fetched_at, kReleaseModinfoTtl)) {
    return std::nullopt;
  }
  return it->second.data;
}

void store_release_modinfo(ModDbState& state, const std::string& key, const RemoteModInfo& info) {
  {
    std::unique_lock lock(state.cache_lock);
    // One clock reading serves both the stamp and the pruning, so the new entry has age 0 there
    // and cannot be dropped as stale.
    const auto now = state.now();
    state.cache.release_modinfo.insert_or_assign(key, CacheEntry<RemoteModInfo>{stamp_of(now), info});
    prune_moddb_cache(state.cache, now);
  }
  // Called after cache_lock is released. Persisting takes persist_lock and then cache_lock, so a
  // call from inside the block would deadlock on the lock this thread already holds.
  persist_after_store(state);
}

// ---------------------------------------------------------------- detail

Result<ModDbDetail> fetch_mod_detail(ModDbState& state, std::string_view modid) {
  const std::string key = key_text(modid);
  // A dot segment would be resolved away and ask for another address of the API.
  if (key == "." || key == "..") return err("Invalid mod id '" + std::string(modid) + "'");
  {
    std::shared_lock lock(state.cache_lock);
    auto it = state.cache.details.find(key);
    if (it != state.cache.details.end() && is_fresh(state.now(), it->second.fetched_at, kDetailTtl)) {
      return it->second.data;
    }
  }
  // The request asks for what the key names, so a hit and a miss answer alike.
  HFM_TRY(auto response, send_moddb_request(state, mod_detail_url(key), "Failed to fetch mod detail: "));
  HFM_TRY(auto body, read_moddb_json<ModDbDetailResponse>(response, "mod detail"));
  // An answer can parse and still carry no mod. The message quotes the id as the caller wrote it,
  // not the normalised key.
  if (!body.mod) return err("Mod '" + std::string(modid) + "' not found on Mod DB");
  {
    std::unique_lock lock(state.cache_lock);
    auto now = state.now();
    // Another thread may have stored this key while the request was out; the later answer replaces
    // it. The entry gets a copy, which leaves the original free to be moved to the caller below.
    state.cache.details.insert_or_assign(key, CacheEntry<ModDbDetail>{stamp_of(now), *body.mod});
    prune_moddb_cache(state.cache, now);
  }
  persist_after_store(state);
  return std::move(*body.mod);
}

// ---------------------------------------------------------------- search

std::string search_cache_key(const std::optional<std::string>& text, const std::vector<std::int64_t>& tag_ids,
                             std::optional<std::int64_t> game_version,
                             const std::optional<std::string>& order) {
  // Sorted in a copy so that the same tags in another order find the same entry. Tags {12, 3},
  // game version 240 and order " Downloads " without a text give "q=|tags=[3,
  // 12]|gv=240|order=downloads".
  std::vector<std::int64_t> sorted = tag_ids;
  std::sort(sorted.begin(), sorted.end());
  std::string key = "q=";
  if (text) key += key_text(*text);
  key += "|tags=[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i) key += ", ";
    key += std::to_string(sorted[i]);
  }
  key += "]|gv=";
  if (game_version) key += std::to_string(*game_version);
  key += "|order=";
  if (order) key += key_text(*order);
  return key;
}

namespace {

// Shared pointers taken out under the memo's lock, so that an answer keeps its index and JSON when
// another search replaces the memo.
struct ListMemo {
  std::shared_ptr<const void> index;
  std::shared_ptr<const EncodedSummaries> encoded;
};

// Typing searches the same cached list again and again: its text forms and its JSON
// are made once, for the last list searched.
ListMemo memo_for(ModDbState& state, const SummaryList& list, bool ranks) {
  // Held while the index is built, so a second search of the same list waits for that index
  // instead of building its own.
  std::lock_guard lock(state.rank_memo_lock);
  // Compares pointers, not contents. That is enough because a stored list does not change, and the
  // memo keeps its list alive, so a new list cannot turn up at the same address. A refreshed list
  // is a new object and resets the memo.
  if (state.rank_memo_list != list) {
    state.rank_memo_list = list;
    state.rank_memo_index.reset();
    // Cheap at this point: nothing is encoded until the first call of at().
    state.rank_memo_encoded = std::make_shared<const EncodedSummaries>(list);
  }
  // Built on the first text that ranks, so opening a list without a search text costs no analysis.
  if (ranks && !state.rank_memo_index) {
    state.rank_memo_index = std::make_shared<const mod_search::SearchIndex>(list);
  }
  return ListMemo{state.rank_memo_index, state.rank_memo_encoded};
}

SearchResult rank(ModDbState& state, const SummaryList& list, std::string_view text,
                  const std::optional<std::string>& order) {
  // A text without letters or digits ranks nothing and keeps the list as it is.
  const bool ranks = !text.empty() && !mod_search::compact_search_text(text).empty();
  // `memo.index` may be null when `ranks` is false; when it is true, memo_for guarantees an index,
  // and only then is it dereferenced.
  ListMemo memo = memo_for(state, list, ranks);
  SearchResult result{list, std::nullopt, std::move(memo.encoded)};
  if (ranks) {
    std::optional<std::string_view> order_view;
    if (order) order_view = *order;
    // The positions are into `list` itself, which the index was built over.
    const auto& index = *std::static_pointer_cast<const mod_search::SearchIndex>(memo.index);
    result.order = mod_search::rank_search_order(index, text, order_view);
  }
  return result;
}

}  // namespace

Result<SearchResult> search_moddb(ModDbState& state, const SearchArgs& args) {
  const std::string text(unicode::trim(args.text.value_or(std::string())));
  // The text is left out of the key and of the request, so one downloaded list serves each text
  // typed over it.
  const std::string key = search_cache_key(std::nullopt, args.tag_ids, args.game_version_id, args.order_by);
  if (!args.force_refresh) {
    SummaryList hit;
    {
      std::shared_lock lock(state.cache_lock);
      auto it = state.cache.lists.find(key);
      if (it != state.cache.lists.end() && is_fresh(state.now(), it->second.fetched_at, kListTtl)) {
        hit = it->second.data;
      }
    }
    // Ranking runs after cache_lock is released. The shared pointer keeps the list alive even if
    // it is pruned or cleared meanwhile.
    if (hit) return rank(state, hit, text, args.order_by);
  }
  // A forced refresh skips only the lookup above; its answer is still stored and replaces the
  // entry under the same key.
  HFM_TRY(auto response,
          send_moddb_request(state, mod_list_url(args.tag_ids, args.game_version_id, args.order_by),
                             "Mod DB request failed: "));
  HFM_TRY(auto body, read_moddb_json<ModDbListResponse>(response, "Mod DB response"));
  SummaryList list = std::make_shared<const std::vector<ModDbSummary>>(std::move(body.mods));
  {
    std::unique_lock lock(state.cache_lock);
    auto now = state.now();
    state.cache.lists.insert_or_assign(key, CacheEntry<SummaryList>{stamp_of(now), list});
    prune_moddb_cache(state.cache, now);
  }
  persist_after_store(state);
  return rank(state, list, text, args.order_by);
}

EncodedSummaries::EncodedSummaries(SummaryList list) : list_(std::move(list)) {}

std::string_view EncodedSummaries::at(std::size_t i) const {
  // The first caller encodes the whole list while concurrent callers wait. Afterwards `text_` and
  // `ends_` are only read, so the returned views hold for as long as this object lives.
  std::call_once(built_, [this] {
    if (!list_) return;
    ends_.reserve(list_->size());
    json::Writer w(text_, false);
    for (const ModDbSummary& s : *list_) {
      json::encode(w, s);
      ends_.push_back(text_.size());
    }
  });
  // For summaries of 5 and 7 bytes `ends_` is {5, 12}, so at(1) takes 7 bytes from offset 5.
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

std::string search_result_json(const SearchResult& result) {
  // The positions refer to `result.list`, so kept JSON is used only when it was made from that
  // very list; otherwise the summaries are encoded afresh.
  if (!result.encoded || result.encoded->list() != result.list) return json::encode_compact(result);
  const std::size_t n = result.size();
  const auto piece = [&](std::size_t i) { return result.encoded->at(result.order ? (*result.order)[i] : i); };
  // Two brackets and a comma between neighbours: 4 extra bytes for three summaries, 2 for none.
  // The test on `n` keeps n - 1 from wrapping at zero.
  std::size_t bytes = 2 + (n ? n - 1 : 0);
  for (std::size_t i = 0; i < n; ++i) bytes += piece(i).size();
  std::string out;
  out.reserve(bytes);
  out.push_back('[');
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    out.append(piece(i));
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------- filters

Result<ModDbFilters> get_moddb_filters(ModDbState& state) {
  {
    std::shared_lock lock(state.cache_lock);
    const auto& slot = state.cache.filters;
    if (slot && is_fresh(state.now(), slot->fetched_at, kFiltersTtl)) return slot->data;
  }
  // Both requests travel at once; each waits only for its head here.
  auto versions_sent = std::async(std::launch::async, [&state] {
    return send_moddb_request(state, game_versions_url(), "Failed to fetch game versions: ");
  });
  auto tags_sent = send_moddb_request(state, tags_url(), "Failed to fetch tags: ");
  // Joined before either result is examined, so the other thread is done with `state` before an
  // error returns. If both requests failed, the tags error is the one reported.
  auto versions = versions_sent.get();
  if (!tags_sent.ok()) return tags_sent.take_error();
  if (!versions.ok()) return versions.take_error();
  HFM_TRY(auto tags, read_moddb_json<ModDbTagsResponse>(tags_sent.value(), "tags"));
  HFM_TRY(auto games, read_moddb_json<ModDbGameVersionsResponse>(versions.value(), "game versions"));
  ModDbFilters filters;
  filters.tags = std::move(tags.tags);
  // Reverses the order of the answer while moving its elements: versions a, b, c come out as c, b,
  // a.
  filters.gameVersions.assign(std::make_move_iterator(games.gameversions.rbegin()),
                              std::make_move_iterator(games.gameversions.rend()));
  {
    std::unique_lock lock(state.cache_lock);
    auto now = state.now();
    state.cache.filters = CacheEntry<ModDbFilters>{stamp_of(now), filters};
    prune_moddb_cache(state.cache, now);
  }
  persist_after_store(state);
  return filters;
}

// ---------------------------------------------------------------- clearing

Status clear_moddb_cache(ModDbState& state) {
  // Waits for a write in progress and holds off the next until the file is gone, so an old
  // snapshot cannot reappear on disk after the clear.
  std::lock_guard persist(state.persist_lock);
  {
    std::unique_lock lock(state.cache_lock);
    state.cache = DiskCache{};
    // Bumped under the same lock that empties the cache, so a load cannot install old content
    // between the two steps.
    ++state.generation;
  }
  std::shared_lock path_lock(state.cache_path_lock);
  // The load has not set the path yet; it will find the generation above 0 and remove the file
  // itself.
  if (!state.cache_path) return {};
  std::error_code ec;
  // Looks at the entry itself rather than a link's target, so a dangling symbolic link still
  // counts as present and is removed.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*state.cache_path, ec))) return {};
  // A false result without an error means the file vanished after the check, which counts as
  // cleared.
  if (!std::filesystem::remove(*state.cache_path, ec) && ec) {
    return err("Failed to delete cache file: " + fs::error_text(ec));
  }
  return {};
}

}  // namespace hfm::moddb
