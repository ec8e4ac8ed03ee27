#pragma once
// Dependency inspection: what a mod release declares in its modinfo.json, read out of
// the remote archive by HTTP range requests (small archives, and archives on servers
// without byte ranges up to 2 MiB, are fetched whole), kept seven days in the
// release-modinfo map of the mod database cache; and the batch that reports, for the
// mods on screen, the dependencies of each mod's current release.
//
// Every operation blocks its calling thread; none holds a cache lock across a request.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"
#include "foundation/url/url.hpp"
#include "services/dependencies/transport.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/moddb/moddb.hpp"
#include "services/moddb/records.hpp"

namespace hfm::dependencies {

using moddb::RemoteModInfo;
using DependencyMap = std::map<std::string, std::string>;  // id -> version requirement

// ---------------------------------------------------------------- ranged fetch

inline constexpr std::uint64_t kWholeAnswerCap = 2097152;  // a 200 answer to a ranged GET

struct RangeAnswer {
  std::uint16_t status = 0;  // 206, or 200 when the server sent the whole file
  std::string body;
};

// One GET with "Range: bytes={start}-{end}". A 206 body is capped at `limit`, a 200
// body at 2 MiB. "Failed range request for {label}: {cause}",
// "Unexpected HTTP {status} reading {label}", and read_limited_body's messages.
Result<RangeAnswer> fetch_byte_range(ArchiveTransport& transport, const url::Url& url, std::string_view label,
                                     std::uint64_t start, std::uint64_t end, std::uint64_t limit);
Result<RangeAnswer> fetch_byte_range(const http::HttpClient& client, const url::Url& url,
                                     std::string_view label, std::uint64_t start, std::uint64_t end,
                                     std::uint64_t limit);

// The body under `limit`: a declared length above it fails before any byte is read,
// and the chunk that would cross it is never kept. "{label} exceeds size limit",
// "Failed reading {label}: {cause}".
Result<std::string> read_limited_body(ArchiveResponse& response, std::uint64_t limit, std::string_view label);

// ---------------------------------------------------------------- zip structures

struct ZipEocd {
  std::size_t position = 0;  // of the end record within the searched buffer
  std::uint32_t cd_size = 0;
  std::uint32_t cd_offset = 0;
};
// The end record nearest the buffer's end whose comment reaches exactly to the end.
std::optional<ZipEocd> find_zip_eocd(std::string_view buffer);

struct ModinfoEntry {
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint16_t method = 0;
};
// Walks a fetched central directory: a root "modinfo.json" (backslashes as slashes,
// ASCII case ignored) wins at once, else the first nested ".../modinfo.json".
// Directories and symbolic links are passed over.
std::optional<ModinfoEntry> find_modinfo_entry(std::string_view directory);

// ---------------------------------------------------------------- modinfo readers

RemoteModInfo empty_remote_mod_info();
// Keeps `modid` and `version` only when not blank (untrimmed), and the dependency map.
RemoteModInfo to_mod_info(const local_mods::ModInfo& info);

// `bytes` start at the local file header; `method` and `compressed_size` come from the
// central directory. Stored and deflate only. A modinfo.json that does not parse gives
// the empty record.
Result<RemoteModInfo> read_modinfo_entry(std::string_view bytes, std::uint16_t method,
                                         std::uint64_t compressed_size);
// modinfo.json of a whole archive held in memory (any method the zip reader decodes).
Result<RemoteModInfo> read_modinfo_from_zip(std::string archive_bytes);

// The game's own ids: "game", "survival", "creative", "essentials" (trimmed, ASCII case
// ignored). They are requirements on the game, never mods to look up.
bool is_builtin_mod_id(std::string_view id);

struct SplitDependencies {
  DependencyMap mod_dependencies;
  DependencyMap game_requirements;
};
// Keys trimmed (empty ones dropped), values unchanged; built-in ids go to the game side.
SplitDependencies split_dependencies(const DependencyMap& dependencies);

// ---------------------------------------------------------------- remote inspection

inline constexpr std::uint64_t kSmallArchive = 262144;    // at or below: fetched whole
inline constexpr std::uint64_t kNoRangesWhole = 2097152;  // without ranges, fetched whole up to this

// "rel:{releaseid}" when releaseid >= 1, else "url:{mainfile as given}".
std::string release_modinfo_key(const moddb::ModDbRelease& release);

// What the release's archive declares, from the seven-day cache when fresh, else read
// remotely and stored (the empty record included). Requests go through the state's
// client, or through `transport` in the second form.
Result<RemoteModInfo> inspect_remote_archive(moddb::ModDbState& state, const moddb::ModDbRelease& release);
Result<RemoteModInfo> inspect_remote_archive(moddb::ModDbState& state, const moddb::ModDbRelease& release,
                                             ArchiveTransport& transport);

// ---------------------------------------------------------------- batch inspection

inline constexpr std::size_t kBatchMaxMods = 24;
inline constexpr std::size_t kBatchConcurrency = 4;

struct ModDependencyInfo {
  std::int64_t modid = 0;
  std::optional<std::int64_t> releaseId;
  std::optional<std::string> modidStr;
  DependencyMap modDependencies;
  DependencyMap gameRequirements;
  bool operator==(const ModDependencyInfo&) const = default;
};

inline auto json_record(json::Tag<ModDependencyInfo>) {
  using namespace hfm::json;
  using M = ModDependencyInfo;
  return record<M>("ModDependencyInfo", field("modid", &M::modid), field("releaseId", &M::releaseId),
                   field("modidStr", &M::modidStr), field("modDependencies", &M::modDependencies),
                   field("gameRequirements", &M::gameRequirements));
}

// The ids to inspect: trimmed, blanks skipped, ASCII-case duplicates skipped (the first
// spelling kept), at most 24.
std::vector<std::string> batch_inspection_ids(const std::vector<std::string>& modids);

// One mod: detail (cached 900 s), its first release with a download URL, that
// release's modinfo, split. Nothing when any step fails.
std::optional<ModDependencyInfo> inspect_remote_modinfo(moddb::ModDbState& state, std::string_view modid);

// Up to 4 inspections at a time, started in list order; rows in order of completion,
// failed mods left out. Never fails.
std::vector<ModDependencyInfo> inspect_mod_dependencies_batch(moddb::ModDbState& state,
                                                              const std::vector<std::string>& modids);

}  // namespace hfm::dependencies
