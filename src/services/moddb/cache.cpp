/*
 * Decides how long cached mod database answers live and moves the whole cache to and from its JSON
 * file. Freshness checks and pruning share one age calculation, so with a readable clock an entry
 * too old for a lookup is also one that pruning drops. Loading runs from a bounded read through
 * decoding to pruning, and a failure before the pruning yields no cache instead of an error text.
 * Nothing here takes a lock, so a caller that passes a shared cache must hold its lock exclusively
 * while pruning.
 */
#include "services/moddb/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "foundation/core/limits.hpp"
#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/bounded_read.hpp"

namespace hfm::moddb {

Clock system_clock() {
  return []() -> std::optional<std::uint64_t> {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Tests the raw count, since the cast to seconds truncates toward zero: half a second before
    // 1970 would become 0 and pass as valid.
    if (since.count() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(secs);
  };
}

std::uint64_t entry_age(std::uint64_t now, std::uint64_t fetched_at) {
  // Comparing first keeps the unsigned subtraction from wrapping. After the clock is set back, a
  // stamp of 1000 read at 990 has age 0, so the entry counts as new.
  return now > fetched_at ? now - fetched_at : 0;
}

bool is_fresh(const std::optional<std::uint64_t>& now, std::uint64_t fetched_at, std::uint64_t ttl) {
  // The limit is exclusive: with a `ttl` of 900, age 899 is fresh and 900 is not, the exact
  // complement of the test in prune_map.
  return !now || entry_age(*now, fetched_at) < ttl;
}

namespace {

template <class Map>
void prune_map(Map& map, const std::optional<std::uint64_t>& now, std::uint64_t ttl, std::size_t cap) {
  if (now) {
    std::erase_if(map, [&](const auto& kv) { return entry_age(*now, kv.second.fetched_at) >= ttl; });
  }
  // Without a clock reading no entry is dropped for its age, but the cap still holds.
  if (map.size() <= cap) return;
  // Only key/time pairs are sorted; the entries themselves stay where they are.
  std::vector<std::pair<std::uint64_t, const std::string*>> order;
  order.reserve(map.size());
  // The key pointers stay valid because the map is not changed until the last loop.
  for (const auto& [key, entry] : map) order.emplace_back(entry.fetched_at, &key);
  // Entries stamped 0, stored while the clock could not be read, sort first and so are the first
  // to go.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Keys are copied so that no erase is handed a reference into the element it destroys. With 43
  // entries and a cap of 40, the three oldest land here.
  std::vector<std::string> doomed;
  doomed.reserve(map.size() - cap);
  for (std::size_t i = 0; i < map.size() - cap; ++i) doomed.push_back(*order[i].second);
  for (const auto& key : doomed) map.erase(key);
}

}  // namespace

void prune_moddb_cache(DiskCache& cache, const std::optional<std::uint64_t>& now) {
  prune_map(cache.lists, now, kListTtl, kListCap);
  prune_map(cache.details, now, kDetailTtl, kDetailCap);
  prune_map(cache.release_modinfo, now, kReleaseModinfoTtl, kReleaseModinfoCap);
  if (cache.filters && now && entry_age(*now, cache.filters->fetched_at) >= kFiltersTtl)
    cache.filters.reset();
}

void serialize_disk_cache(std::string& out, const DiskCache& cache) {
  json::Writer w(out, false);
  json::encode(w, cache);
}

Result<DiskCache> disk_cache_from_json(std::string_view text) { return json::decode_json<DiskCache>(text); }

std::optional<DiskCache> read_moddb_cache_file(const std::filesystem::path& path, const Clock& clock) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > limits::kModDbCacheFile) {
    ::close(fd);
    return std::nullopt;
  }
  // The size seen above may change before the read; the read keeps its own bound.
  auto text = fs::read_file_limited(fd, limits::kModDbCacheFile, kCacheFileName);
  ::close(fd);
  if (!text.ok()) return std::nullopt;
  auto cache = disk_cache_from_json(text.value());
  if (!cache.ok()) return std::nullopt;
  DiskCache loaded = std::move(cache).value();
  prune_moddb_cache(loaded, clock());
  return loaded;
}

Status write_moddb_cache_file(const std::filesystem::path& path, std::string_view bytes) {
  return fs::write_file_atomically(path, bytes);
}

}  // namespace hfm::moddb
