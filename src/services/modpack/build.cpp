// The manifest of a profile, for the share code and the export.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "foundation/unicode/unicode.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/mod_configs/mod_configs.hpp"
#include "services/modpack/modpack.hpp"
#include "services/settings/settings.hpp"

namespace hfm::modpack {
namespace stdfs = std::filesystem;

namespace {

// Treats blank text like missing text: "  My Pack " gives "My Pack", while "   " gives nullopt.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = unicode::trim(*text);
  if (t.empty()) return std::nullopt;
  // The trimmed view points into the caller's string, so the result is a copy of its own.
  return std::string(t);
}

std::string unix_stamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Whole seconds, for example "unix:1700000000"; a clock set before 1970 gives "unix:0", not a
  // negative number.
  return "unix:" + std::to_string(seconds < 0 ? 0 : seconds);
}

}  // namespace

LocalIndex build_local_index(const std::vector<local_mods::LocalMod>& listing) {
  LocalIndex index;
  // Ids that differ only in case share a key, and the later one in the listing wins.
  for (const auto& mod : listing) index.insert_or_assign(unicode::to_lower(mod.modid), mod);
  return index;
}

Result<ModpackManifest> build_profile_manifest(const stdfs::path& config_dir, const stdfs::path& data_dir,
                                               std::string_view profile_id,
                                               const std::optional<std::string>& pack_name,
                                               const std::optional<std::string>& author,
                                               const std::optional<std::string>& description,
                                               bool include_configs) {
  // Declared outside the block so that the lock is released before the slower folder scan.
  std::vector<profiles::ModProfile> list;
  {
    // load_profiles writes the built-in profiles when the file is missing.
    std::lock_guard lock(settings::config_files_lock());
    HFM_TRY(list, profiles::load_profiles(config_dir, data_dir));
  }
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == profile_id; });
  if (it == list.end()) return err("Profile '" + std::string(profile_id) + "' not found");
  const profiles::ModProfile& profile = *it;

  HFM_TRY(auto listing, local_mods::scan_local_mods(data_dir));
  const LocalIndex index = build_local_index(listing);
  const auto& pins = profile.settings.pinned_mod_versions;

  ModpackManifest manifest;
  std::vector<std::pair<std::string, ModpackModEntry>> rows;  // lower-cased name, row
  for (const std::string& id : profile.enabled_modids) {
    const std::string key = unicode::to_lower(id);
    // The lower-cased id serves for both lookups, pins and installed mods.
    const auto pin = pins.find(key);
    ModpackModEntry row;
    row.pinned = pin != pins.end();
    if (auto mod = index.find(key); mod != index.end()) {
      row.modid = mod->second.modid;
      row.name = mod->second.name;
      row.side = mod->second.side;
      // A pin beats the installed version: with 1.2.0 installed and 1.1.0 pinned, the row says
      // 1.1.0.
      row.version = row.pinned ? pin->second : mod->second.version;
    } else {
      // An enabled mod that is not installed still gets a row, with its id as the name; without a
      // pin its version keeps the default.
      row.modid = id;
      row.name = id;
      if (row.pinned) row.version = pin->second;
    }
    // std::move is only a cast here, so row.name is still whole when the key is made from it.
    rows.emplace_back(unicode::to_lower(row.name), std::move(row));
  }
  // Sorting by the lower-cased name puts "apple" before "Zebra"; equal names keep the profile's
  // order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, row] : rows) manifest.mods.push_back(std::move(row));

  if (include_configs) {
    // Only the names: the export reads each file when it packs it.
    HFM_TRY(auto configs, mod_configs::list_config_files(data_dir, mod_configs::ConfigContent::Skip));
    // For a bundle, pack_configs later cuts this list down to the files it could read.
    for (auto& file : configs) manifest.included_configs.push_back(std::move(file.rel_path));
  }
  const auto name = trimmed_or_none(pack_name);
  // A missing or blank pack name falls back to the profile's name; a blank author or description
  // is simply left empty.
  manifest.name = name ? *name : profile.name;
  manifest.author = trimmed_or_none(author);
  manifest.description = trimmed_or_none(description);
  manifest.game_version = profile.settings.game_version;
  manifest.created_at = unix_stamp();
  manifest.format_version = 1;
  return manifest;
}

}  // namespace hfm::modpack
