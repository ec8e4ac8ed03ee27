// Remote archive inspection: HEAD, then either the whole small archive or the zip
// structures that lead to modinfo.json, each by one range request.
#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "foundation/http/status.hpp"
#include "foundation/url/guards.hpp"
#include "foundation/zip/format.hpp"
#include "services/dependencies/dependencies.hpp"

namespace hfm::dependencies {
namespace {

// Each limit here caps a 206 body and leaves slack above the range asked for. The tail request
// covers 65557 bytes, which is the 22-byte end record plus the longest possible comment of 65535,
// and its cap is 64 bytes higher. The directory cap is likewise 64 above the largest directory
// accepted.
constexpr std::uint64_t kTailLimit = 65621;
constexpr std::uint64_t kZip64Limit = 128;
constexpr std::uint64_t kDirectoryMax = 2097152;
constexpr std::uint64_t kDirectoryLimit = 2097216;
constexpr std::uint64_t kHeaderLimit = 532480;
constexpr std::uint64_t kPayloadLimit = 540672;
constexpr std::uint64_t kHeaderRoom = 4638;  // 30 fixed bytes + 4608 for name and extra field
constexpr std::uint64_t kEntryCompressedMax = 524288;
constexpr std::uint64_t kEntryUncompressedMax = 262144;
constexpr std::uint64_t kWholeArchiveLimit = 2097152;

constexpr std::string_view kTailLabel = "ZIP EOCD";
constexpr std::string_view kZip64Label = "ZIP64 EOCD";
constexpr std::string_view kDirectoryLabel = "ZIP Central Directory";
constexpr std::string_view kHeaderLabel = "modinfo.json local file header";
constexpr std::string_view kPayloadLabel = "modinfo.json payload";
constexpr std::string_view kArchiveLabel = "mod archive";

// Sticks at the maximum instead of wrapping, so an absurd offset from the archive stays large and
// the caller's std::min with `size - 1` brings it back into the file.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Does no bounds check: the caller must first prove that `s` holds every byte that the
// little-endian read will touch.
const std::uint8_t* at(std::string_view s, std::size_t pos) {
  return reinterpret_cast<const std::uint8_t*>(s.data()) + pos;
}

// A missing header, or a value with a character outside tab and printable ASCII, counts as no
// range support. Otherwise "bytes" may stand anywhere in the value in any ASCII case, so "Bytes"
// passes and "none" does not.
bool offers_ranges(const ArchiveResponse& head) {
  auto value = head.header("Accept-Ranges");
  if (!value) return false;
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) return false;
  }
  std::string lowered(*value);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered.find("bytes") != std::string::npos;
}

Result<RemoteModInfo> read_whole_archive(ArchiveTransport& transport, const url::Url& url) {
  auto sent = transport.get(url, {});
  if (!sent.ok()) return err("GET request failed: " + sent.error());
  ArchiveResponse& response = *sent.value();
  const int status = response.status();
  if (status < 200 || status > 299) return err("GET failed with HTTP " + http::status_text(status));
  HFM_TRY(std::string body, read_limited_body(response, kWholeArchiveLimit, kArchiveLabel));
  return read_modinfo_from_zip(std::move(body));
}

// What one ranged request gave: the piece asked for (206), or, when the server sent
// the whole archive instead (200, at most 2 MiB), the modinfo read from it in memory.
struct Piece {
  std::optional<std::string> bytes;  // the range asked for (206)
  // Holds a Result, so a failure to read the whole archive also ends the inspection, and no
  // further ranges are requested.
  std::optional<Result<RemoteModInfo>> whole;
};

Result<Piece> fetch_piece(ArchiveTransport& transport, const url::Url& url, std::string_view label,
                          std::uint64_t start, std::uint64_t end, std::uint64_t limit) {
  HFM_TRY(RangeAnswer answer, fetch_byte_range(transport, url, label, start, end, limit));
  Piece piece;
  if (answer.status == 200) {
    piece.whole = read_modinfo_from_zip(std::move(answer.body));
  } else {
    piece.bytes = std::move(answer.body);
  }
  return piece;
}

// Binds the piece to `var`, or ends the inspection with the whole archive's result.
#define HFM_PIECE(var, call)                        \
  HFM_TRY(Piece var##_piece, call);                 \
  if (var##_piece.whole) return *var##_piece.whole; \
  const std::string var = std::move(*var##_piece.bytes)

// Follows the chain end record, central directory, local header, payload, where each piece gives
// the offset of the next. Needs `size` above 65557 or the first subtraction would wrap;
// read_remote calls it only above 262144.
Result<RemoteModInfo> read_by_ranges(ArchiveTransport& transport, const url::Url& url, std::uint64_t size) {
  HFM_PIECE(tail, fetch_piece(transport, url, kTailLabel, size - 65557, size - 1, kTailLimit));
  const auto eocd = find_zip_eocd(tail);
  if (!eocd) return err("Could not locate ZIP End of Central Directory");

  std::uint64_t cd_size = eocd->cd_size;
  std::uint64_t cd_offset = eocd->cd_offset;
  // Either field at its 32-bit ceiling means the real values are in the ZIP64 record. The locator
  // that points to it sits directly before the end record, so with `position` 65535 and a 20-byte
  // locator it starts at 65515. The `position` test comes first to keep that subtraction from
  // wrapping.
  if (eocd->cd_size == zip::k32Saturated || eocd->cd_offset == zip::k32Saturated) {
    if (eocd->position < zip::kZip64LocatorSize ||
        zip::le32(at(tail, eocd->position - zip::kZip64LocatorSize)) != zip::kZip64LocatorSignature) {
      return err("ZIP64 EOCD locator missing");
    }
    const std::uint64_t record_offset = zip::le64(at(tail, eocd->position - zip::kZip64LocatorSize + 8));
    std::uint64_t record_end = 0;
    // An offset taken from the archive is checked before it becomes a request: the
    // whole fixed record must lie inside the archive.
    if (!zip::checked_add(record_offset, zip::kZip64EndRecordSize - 1, record_end) || record_end >= size) {
      return err("ZIP64 End of Central Directory range out of bounds");
    }
    HFM_PIECE(record, fetch_piece(transport, url, kZip64Label, record_offset, record_end, kZip64Limit));
    // The length is tested before any field is read, because the server may return less than was
    // asked for and the reads below reach to byte 55 of the record.
    if (record.size() < zip::kZip64EndRecordSize ||
        zip::le32(at(record, 0)) != zip::kZip64EndRecordSignature) {
      return err("Invalid ZIP64 EOCD");
    }
    cd_size = zip::le64(at(record, 40));
    cd_offset = zip::le64(at(record, 48));
  }

  // Zero is refused too: the request below ends at `cd_end - 1`, which would fall before its own
  // start.
  if (cd_size == 0 || cd_size > kDirectoryMax) return err("ZIP Central Directory exceeds inspection limit");
  std::uint64_t cd_end = 0;
  if (!zip::checked_add(cd_offset, cd_size, cd_end) || cd_end > size) {
    return err("ZIP Central Directory range out of bounds");
  }
  HFM_PIECE(directory, fetch_piece(transport, url, kDirectoryLabel, cd_offset, cd_end - 1, kDirectoryLimit));

  const auto entry = find_modinfo_entry(directory);
  // An archive without modinfo.json is a successful, empty answer, so the caller caches it, unlike
  // the errors around it.
  if (!entry) return empty_remote_mod_info();
  // Checked before the next request is sized. With the largest compressed size accepted, the
  // header request spans 4638 + 524288 + 1 = 528927 bytes, which stays under kHeaderLimit.
  if (entry->compressed_size > kEntryCompressedMax || entry->uncompressed_size > kEntryUncompressedMax) {
    return err("modinfo.json exceeds maximum allowed size");
  }
  const std::uint64_t header_offset = entry->local_header_offset;
  if (header_offset >= size) return err("modinfo.json local header range out of bounds");
  // Guesses a range that usually holds header and payload together, since the local name and extra
  // lengths are not known yet. For an entry at 1000 with 700 compressed bytes it ends at 6338, or
  // at the archive's last byte if that comes sooner.
  const std::uint64_t header_end =
      std::min(saturating_add(saturating_add(header_offset, kHeaderRoom), entry->compressed_size), size - 1);
  HFM_PIECE(header, fetch_piece(transport, url, kHeaderLabel, header_offset, header_end, kHeaderLimit));
  if (header.size() < zip::kLocalHeaderSize) return err("Truncated local file header");
  // Uses the lengths in the local header (name at 26, extra field at 28), which can differ from
  // those in the central directory. Each can reach 65535, so `needed` can pass the payload limit
  // even when the compressed size was accepted.
  const std::uint64_t needed = zip::kLocalHeaderSize + std::uint64_t{zip::le16(at(header, 26))} +
                               zip::le16(at(header, 28)) + entry->compressed_size;
  if (needed > kPayloadLimit) return err("modinfo.json local entry exceeds size limit");
  if (header.size() >= needed) return read_modinfo_entry(header, entry->method, entry->compressed_size);

  // Reached only when the name and extra field outgrew the guess. The range starts at the header
  // again because read_modinfo_entry expects its bytes to begin there. If the archive ends too
  // early, the clamped slice is short and that reader reports it as incomplete.
  const std::uint64_t payload_end = std::min(saturating_add(header_offset, needed) - 1, size - 1);
  HFM_PIECE(payload, fetch_piece(transport, url, kPayloadLabel, header_offset, payload_end, kPayloadLimit));
  return read_modinfo_entry(payload, entry->method, entry->compressed_size);
}

#undef HFM_PIECE

// Chooses the strategy from the HEAD answer. A HEAD with a non-2xx status or no length leads to a
// plain GET, capped at 2 MiB. An archive of 1 MiB is read by ranges only if the server offers
// them, while one of 5 MiB is tried by ranges regardless, as it could not be fetched whole.
Result<RemoteModInfo> read_remote(ArchiveTransport& transport, const url::Url& url) {
  auto head = transport.head(url);
  if (!head.ok()) return err("HEAD request failed: " + head.error());
  std::optional<std::uint64_t> size;
  const int status = head.value()->status();
  if (status >= 200 && status <= 299) size = head.value()->content_length();
  const bool ranges = offers_ranges(*head.value());
  // Releases the HEAD response before the next request starts; the size and the range flag have
  // been taken from it by now.
  head.value().reset();

  if (size && *size > kSmallArchive && (ranges || *size > kNoRangesWhole)) {
    return read_by_ranges(transport, url, *size);
  }
  return read_whole_archive(transport, url);
}

}  // namespace

// The id takes precedence, so release 42 keeps the key "rel:42" even if its download URL changes.
std::string release_modinfo_key(const moddb::ModDbRelease& release) {
  if (release.releaseid >= 1) return "rel:" + std::to_string(release.releaseid);
  return "url:" + release.mainfile.value_or("");
}

Result<RemoteModInfo> inspect_remote_archive(moddb::ModDbState& state, const moddb::ModDbRelease& release,
                                             ArchiveTransport& transport) {
  if (!release.mainfile) return err("Release has no download URL");
  const std::string key = release_modinfo_key(release);
  {
    // The shared lock ends with this block, before any request. Two threads that miss the same key
    // may therefore both fetch it, and the later store replaces the earlier one.
    std::shared_lock lock(state.cache_lock);
    auto it = state.cache.release_modinfo.find(key);
    if (it != state.cache.release_modinfo.end() &&
        moddb::is_fresh(state.now(), it->second.fetched_at, moddb::kReleaseModinfoTtl)) {
      return it->second.data;
    }
  }
  HFM_TRY(url::Url url, url::validate_mod_download_url(*release.mainfile));
  // A failure returns here without being stored, so the next call tries again.
  HFM_TRY(RemoteModInfo info, read_remote(transport, url));
  {
    std::unique_lock lock(state.cache_lock);
    // Read after the download, so the entry's age counts from the moment it is stored, and the
    // same instant serves for the stamp and the pruning.
    const auto now = state.now();
    state.cache.release_modinfo.insert_or_assign(
        key, moddb::CacheEntry<RemoteModInfo>{moddb::stamp_of(now), info});
    moddb::prune_moddb_cache(state.cache, now);
  }
  // Runs once the block above has released the exclusive lock, so other threads can use the cache
  // meanwhile.
  moddb::persist_after_store(state);
  return info;
}

Result<RemoteModInfo> inspect_remote_archive(moddb::ModDbState& state, const moddb::ModDbRelease& release) {
  auto transport = http_archive_transport(state.client);
  return inspect_remote_archive(state, release, *transport);
}

}  // namespace hfm::dependencies
