#pragma once
// Installed mod archives: what their modinfo.json says, the listing of the Mods and
// ModsDisabled folders, and moving archives between them or deleting them.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"

namespace hfm::local_mods {

// What a modinfo.json text says; every field may be absent. Read only, never written.
struct ModInfo {
  std::optional<std::string> modid;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::string> side;
  std::optional<std::string> type;
  std::optional<std::map<std::string, std::string>> dependencies;

  bool operator==(const ModInfo&) const = default;
};

// Every field defaults to absent, so an array form may stop early (nine elements fail).
inline auto json_record(json::Tag<ModInfo>) {
  using json::field_or_default;
  using M = ModInfo;
  return json::record<M>(
      "ModInfo", field_or_default("modid", &M::modid), field_or_default("name", &M::name),
      field_or_default("version", &M::version), field_or_default("description", &M::description),
      field_or_default("authors", &M::authors), field_or_default("side", &M::side),
      field_or_default("type", &M::type), field_or_default("dependencies", &M::dependencies));
}

// One installed archive as the listing reports it; only ever written to JSON.
struct LocalMod {
  std::string filename;
  std::string modid;
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> authors;
  std::string side;
  bool enabled = false;
  std::optional<std::string> icon_base64;  // a data URL
  std::map<std::string, std::string> dependencies;
  std::optional<std::string> latest_version;
  std::optional<std::string> latest_download_url;
  std::optional<std::string> latest_filename;
  bool update_available = false;

  bool operator==(const LocalMod&) const = default;
};

inline auto json_record(json::Tag<LocalMod>) {
  using json::field;
  using json::field_or_default;
  using L = LocalMod;
  return json::record<L>(
      "LocalMod", field("filename", &L::filename), field("modid", &L::modid), field("name", &L::name),
      field("version", &L::version), field("description", &L::description), field("authors", &L::authors),
      field("side", &L::side), field("enabled", &L::enabled), field("iconBase64", &L::icon_base64),
      field("dependencies", &L::dependencies), field("latestVersion", &L::latest_version),
      field("latestDownloadUrl", &L::latest_download_url), field("latestFilename", &L::latest_filename),
      field("updateAvailable", &L::update_available));
}

// ---------------------------------------------------------------- metadata

// Valid UTF-8, any number of leading U+FEFF skipped, then one strict JSON object (or
// array by position) nested at most 127 deep. Any failure yields nothing.
std::optional<ModInfo> parse_modinfo_json(std::string_view bytes);

// "data:image/png;base64,..." for bytes that start with the PNG signature, else nothing.
std::optional<std::string> icon_data_uri(std::string_view bytes);

// The file name without every trailing ".zip" (exact lower case): "a.zip.zip" -> "a".
std::string file_stem(std::string_view filename);
// Full Unicode lower case, then only ASCII letters and digits: "Better Ruins 2" -> "betterruins2".
std::string derive_modid(std::string_view name);

// The listed record: metadata from `info` with a default for every gap; without
// `info` every default, the name being the file name's stem.
LocalMod make_local_mod(std::string filename, bool enabled, const std::optional<ModInfo>& info,
                        std::optional<std::string> icon, std::string description_fallback = {});

// ---------------------------------------------------------------- listing

inline constexpr std::string_view kInvalidZipDescription = "Invalid zip archive";

// Mods (enabled) then ModsDisabled (disabled), sorted stably by lower-cased name.
// A missing folder contributes nothing; "Failed to read directory {}: {}".
Result<std::vector<LocalMod>> scan_local_mods(const std::filesystem::path& data_dir);
// Appends one record per zip archive of `folder`, in the folder listing's order.
Status scan_mods_folder(const std::filesystem::path& folder, bool enabled, std::vector<LocalMod>& out);
// The listing of the configured data folder (resolve_data_path, then scan_local_mods).
Result<std::vector<LocalMod>> list_local_mods(const std::filesystem::path& config_dir);

// ---------------------------------------------------------------- moves and deletes

// Serialises every change to the contents of Mods and ModsDisabled (moves, deletes,
// placing downloads) and the listing. Recursive: a caller may hold it across several
// moves (a profile switch) while move_local_mod takes it again.
// Lock order: settings::config_files_lock() is always taken BEFORE this lock, never
// while holding it; release this lock before recording anything in profiles.json.
std::recursive_mutex& moves_lock();

// Into Mods (enable) or ModsDisabled. A missing source with the archive already at the
// target succeeds without change. When the rename fails, the archive is copied to a
// temporary file in the target folder, synced and renamed into place, so a failed copy
// leaves the target as it was.
// "Mod file not found: {}", "Failed to create directory {}: {}",
// "Failed to move mod ({}); copy failed: {}", "Copied mod but failed to remove original: {}",
// and the messages of validate_mod_filename and ensure_path_within.
Status move_local_mod(const std::filesystem::path& data_dir, std::string_view filename, bool enable);
// Deletes the archive from Mods (enabled) or ModsDisabled; an absent folder or file
// succeeds. "Failed to delete {}: {}".
Status remove_local_mod_file(const std::filesystem::path& data_dir, std::string_view filename, bool enabled);
// Creates Mods when missing and shows it in the file manager.
// "Failed to create Mods directory: {}", "Failed to open Mods folder: {}".
Status open_mods_folder(const std::filesystem::path& config_dir);

std::filesystem::path mods_dir(const std::filesystem::path& data_dir);
std::filesystem::path mods_disabled_dir(const std::filesystem::path& data_dir);

}  // namespace hfm::local_mods
