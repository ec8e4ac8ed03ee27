#pragma once
// Modpacks: a profile's mod set as a manifest, carried as a share code ("hfm1:"), a bare
// manifest file or a bundle (zip with manifest.json and ModConfig files), and imported
// back as a new profile after a preview.
//
// Every operation blocks its calling thread; the import waits on the network one request
// at a time (the remote manifest, each mod detail, each download).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/core/limits.hpp"
#include "foundation/core/result.hpp"
#include "foundation/fs/atomic_write.hpp"
#include "foundation/json/json.hpp"
#include "foundation/url/url.hpp"
#include "services/downloader/downloader.hpp"
#include "services/moddb/moddb.hpp"
#include "services/profiles/profiles.hpp"

namespace hfm::modpack {

// ---------------------------------------------------------------- records

struct ModpackModEntry {
  std::string modid;
  std::string name;
  std::optional<std::string> version;
  bool pinned = false;
  std::optional<std::string> side;

  bool operator==(const ModpackModEntry&) const = default;
};

inline auto json_record(json::Tag<ModpackModEntry>) {
  using json::field;
  using E = ModpackModEntry;
  return json::record<E>("ModpackModEntry", field("modid", &E::modid), field("name", &E::name),
                         field("version", &E::version), field("pinned", &E::pinned), field("side", &E::side));
}

struct ModpackManifest {
  std::uint32_t format_version = 1;
  std::string name;
  std::optional<std::string> author;
  std::optional<std::string> description;
  std::optional<std::string> game_version;
  std::string created_at;
  std::vector<ModpackModEntry> mods;
  std::vector<std::string> included_configs;

  bool operator==(const ModpackManifest&) const = default;
};

inline auto json_record(json::Tag<ModpackManifest>) {
  using json::field;
  using M = ModpackManifest;
  return json::record<M>("ModpackManifest", field("formatVersion", &M::format_version),
                         field("name", &M::name), field("author", &M::author),
                         field("description", &M::description), field("gameVersion", &M::game_version),
                         field("createdAt", &M::created_at), field("mods", &M::mods),
                         json::field_or_default("includedConfigs", &M::included_configs));
}

struct ModpackPreviewItem {
  std::string modid;
  std::string name;
  std::optional<std::string> requested_version;
  std::optional<std::string> resolved_version;
  std::optional<std::string> download_url;
  std::optional<std::string> filename;
  std::string status;  // "installed", "downloadable" or "missing"

  bool operator==(const ModpackPreviewItem&) const = default;
};

inline auto json_record(json::Tag<ModpackPreviewItem>) {
  using json::field;
  using I = ModpackPreviewItem;
  return json::record<I>(
      "ModpackPreviewItem", field("modid", &I::modid), field("name", &I::name),
      field("requestedVersion", &I::requested_version), field("resolvedVersion", &I::resolved_version),
      field("downloadUrl", &I::download_url), field("filename", &I::filename), field("status", &I::status));
}

struct ModpackPreview {
  ModpackManifest manifest;
  std::vector<ModpackPreviewItem> items;
  bool has_configs = false;
  std::string manifest_hash;
};

inline auto json_record(json::Tag<ModpackPreview>) {
  using json::field;
  using P = ModpackPreview;
  return json::record<P>("ModpackPreview", field("manifest", &P::manifest), field("items", &P::items),
                         field("hasConfigs", &P::has_configs), field("manifestHash", &P::manifest_hash));
}

struct ImportResult {
  profiles::ModProfile profile;
  std::uint64_t downloaded_count = 0;
  std::vector<std::string> skipped_missing;
  std::uint64_t restored_configs = 0;
};

inline auto json_record(json::Tag<ImportResult>) {
  using json::field;
  using R = ImportResult;
  return json::record<R>(
      "ImportResult", field("profile", &R::profile), field("downloadedCount", &R::downloaded_count),
      field("skippedMissing", &R::skipped_missing), field("restoredConfigs", &R::restored_configs));
}

inline constexpr std::string_view kStatusInstalled = "installed";
inline constexpr std::string_view kStatusDownloadable = "downloadable";
inline constexpr std::string_view kStatusMissing = "missing";

inline constexpr std::string_view kShareCodePrefix = "hfm1:";
inline constexpr std::size_t kMaxShareCodeBytes = 524288;
inline constexpr std::size_t kMaxManifestMods = 500;
inline constexpr std::uint64_t kMaxManifestBytes = limits::kModpackJson;
inline constexpr std::uint64_t kMaxBundleBytes = limits::kModpackBundle;
inline constexpr std::size_t kMaxBundledConfigs = 250;
inline constexpr std::uint64_t kMaxBundledConfigBytes = limits::kModConfig;
inline constexpr std::uint64_t kMaxBundledConfigsTotal = 20 * limits::kMiB;

// ---------------------------------------------------------------- manifest

// Strict: one JSON value with only white space around it, keys exact, duplicates refused.
// The error is the reader's own text with line and column, for the caller to prefix.
Result<ModpackManifest> parse_manifest_json(std::string_view text);
std::string manifest_compact_json(const ModpackManifest& manifest);
std::string manifest_pretty_json(const ModpackManifest& manifest);

// Format version 1, a name that is not blank, at most 500 mods; the first failure's text.
Status validate_modpack_manifest(const ModpackManifest& manifest);
// SHA-256 over the compact JSON followed by `extra`, as 64 lower-case hex digits.
Result<std::string> manifest_hash(const ModpackManifest& manifest,
                                  std::optional<std::string_view> extra = {});

// ---------------------------------------------------------------- share code

Result<std::string> encode_share_code(const ModpackManifest& manifest);
// Trims, decodes and validates.
Result<ModpackManifest> decode_share_code(std::string_view text);

// ---------------------------------------------------------------- from a profile

// The enabled mods of profile `profile_id` as manifest rows (sorted by lower-cased name),
// with the ModConfig listing when `include_configs`. Reads only.
Result<ModpackManifest> build_profile_manifest(const std::filesystem::path& config_dir,
                                               const std::filesystem::path& data_dir,
                                               std::string_view profile_id,
                                               const std::optional<std::string>& pack_name,
                                               const std::optional<std::string>& author,
                                               const std::optional<std::string>& description,
                                               bool include_configs);

struct ExportArgs {
  std::string profile_id;
  std::string dest_path;
  std::optional<std::string> pack_name;
  std::optional<std::string> author;
  std::optional<std::string> description;
  bool include_configs = false;
};

// A bundle when configs are included or the destination ends in ".zip" (any case), else
// the bare manifest. Either is written beside the destination and renamed into place, so
// a failed export leaves the destination as it was.
Result<ModpackManifest> export_modpack_archive(const std::filesystem::path& config_dir,
                                               const std::filesystem::path& data_dir, const ExportArgs& args);

// ---------------------------------------------------------------- bundles

// True when an entry (visited by index) is named "ModConfig/..." and is not a folder.
// Entries that cannot be opened are passed over.
bool bundle_has_configs(std::string_view bundle_bytes);

// The bundle's acceptable "ModConfig/*.json" entries, every one checked first (at most
// 250 files, 2 MiB each and 20 MiB in all, before and after formatting), then formatted
// one at a time and staged beside its target in ModConfig of `data_dir`, with the first
// backup of each file it replaces. Nothing is in place yet; on failure nothing is left.
struct StagedConfigs {
  std::uint64_t count = 0;  // accepted entries
  std::vector<fs::StagedFile> files;
};
Result<StagedConfigs> stage_bundled_configs(std::string_view bundle_bytes,
                                            const std::filesystem::path& data_dir);
// Stages and commits: all the files or, on a failure, none of them. Returns the count.
Result<std::uint64_t> restore_bundled_configs(std::string_view bundle_bytes,
                                              const std::filesystem::path& data_dir);

// ---------------------------------------------------------------- import

struct ResolvedModpack {
  ModpackManifest manifest;
  std::string manifest_hash;
  bool has_configs = false;
  // The whole bundle file as read and hashed; empty for every other kind.
  std::string bundle_bytes;
};

// The host test of the remote manifest's redirects: https, no credentials, not a local
// or private host.
bool is_local_host_callback(const url::Url& url);

// A share code, an https manifest, a bundle (".zip") or a manifest file, by the trimmed
// text. Writes nothing.
Result<ResolvedModpack> resolve_modpack_source(std::string_view source);

// Lower-cased modid -> installed mod; of equal keys the later in the listing wins.
using LocalIndex = std::unordered_map<std::string, local_mods::LocalMod>;
LocalIndex build_local_index(const std::vector<local_mods::LocalMod>& listing);

// One item per row, in row order. A row that cannot be resolved becomes "missing".
std::vector<ModpackPreviewItem> classify_modpack_rows(const ModpackManifest& manifest,
                                                      const LocalIndex& index, moddb::ModDbState& moddb);

Result<ModpackPreview> preview_modpack_import(const std::filesystem::path& config_dir,
                                              moddb::ModDbState& moddb, std::string_view source);

struct ApplyArgs {
  std::string source;
  std::optional<std::string> profile_name;
  bool restore_configs = false;
  std::optional<std::string> expected_manifest_hash;
};

// Downloads what the mod database offers and stages the bundle's configs when asked,
// beside their targets; only when all of that succeeded are they put in place, the
// profile stored, the folders made to match it and it made active, as one journalled
// change (profiles::run_profile_change). A failure before that changes nothing.
Result<ImportResult> apply_modpack_import(const std::filesystem::path& config_dir, moddb::ModDbState& moddb,
                                          const downloader::ProgressSink& progress, const ApplyArgs& args);

}  // namespace hfm::modpack
