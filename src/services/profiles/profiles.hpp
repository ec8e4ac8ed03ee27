#pragma once
// Named mod profiles kept in profiles.json in the configuration folder, and the
// operations on them.
//
// Every load-change-save of profiles.json runs under settings::config_files_lock()
// (recursive). A caller that loads the list, changes it and saves it itself (a modpack
// import) holds that lock across the whole sequence. Moves of mod archives take
// local_mods::moves_lock() only after the configuration lock, never the other way round.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"
#include "services/local_mods/local_mods.hpp"

namespace hfm::profiles {

// Per-profile overrides. Every key may be missing when read (also in the array form).
struct ProfileSettings {
  std::optional<std::string> game_version;
  std::optional<std::string> exe_path_override;
  std::optional<std::uint32_t> max_ram_mb;
  std::optional<std::string> launch_args_override;
  std::optional<std::string> notes;
  std::map<std::string, std::string> pinned_mod_versions;
  std::optional<std::string> source_url;

  bool operator==(const ProfileSettings&) const = default;
};

inline auto json_record(json::Tag<ProfileSettings>) {
  using json::field_or_default;
  using S = ProfileSettings;
  return json::record<S>("ProfileSettings", field_or_default("gameVersion", &S::game_version),
                         field_or_default("exePathOverride", &S::exe_path_override),
                         field_or_default("maxRamMb", &S::max_ram_mb),
                         field_or_default("launchArgsOverride", &S::launch_args_override),
                         field_or_default("notes", &S::notes),
                         field_or_default("pinnedModVersions", &S::pinned_mod_versions),
                         field_or_default("sourceUrl", &S::source_url));
}

struct ModProfile {
  std::string id;
  std::string name;
  bool is_builtin = false;
  std::vector<std::string> enabled_modids;
  std::string created_at;  // "Built-in" or "Custom": a label, not a time
  ProfileSettings settings;

  bool operator==(const ModProfile&) const = default;
};

inline auto json_record(json::Tag<ModProfile>) {
  using json::field;
  using json::field_or_default;
  using P = ModProfile;
  return json::record<P>("ModProfile", field("id", &P::id), field("name", &P::name),
                         field("isBuiltin", &P::is_builtin), field("enabledModids", &P::enabled_modids),
                         field("createdAt", &P::created_at), field_or_default("settings", &P::settings));
}

inline constexpr std::string_view kDefaultProfileId = "default";
inline constexpr std::string_view kVanillaProfileId = "vanilla";

// ---------------------------------------------------------------- profiles.json

// The stored list. Only when profiles.json does not exist are the built-in "default"
// (the mods enabled now in `data_dir`, when given) and "vanilla" made and saved.
// "Failed to read profiles.json: {}", "Failed to parse profiles.json: {}".
Result<std::vector<ModProfile>> load_profiles(const std::filesystem::path& config_dir,
                                              const std::optional<std::filesystem::path>& data_dir);
// Pretty JSON, written atomically. "Failed to serialize profiles: {}" or the writer's message.
Status save_profiles(const std::filesystem::path& config_dir, const std::vector<ModProfile>& list);

// Modids of the enabled mods, in listing order, duplicates kept.
std::vector<std::string> collect_local_modids(const std::vector<local_mods::LocalMod>& listing);

// Records one enabled/disabled mod in the active profile: nothing when `active_id` is
// absent, "vanilla", or names no profile; otherwise removes the modid in every letter
// case and, when enabling, appends it as given.
Status sync_active_profile_mod(const std::filesystem::path& config_dir,
                               const std::optional<std::filesystem::path>& data_dir,
                               const std::optional<std::string>& active_id, std::string_view modid,
                               bool enable);

// What sync_active_profile_mod will need, checked before an archive is changed:
// profiles.json readable and the configuration folder writable. Nothing to check when
// nothing will be recorded (no active profile, or "vanilla").
Status check_active_profile_recordable(const std::filesystem::path& config_dir,
                                       const std::optional<std::filesystem::path>& data_dir,
                                       const std::optional<std::string>& active_id);

// ---------------------------------------------------------------- operations

// Lower-cased; every character but an ASCII letter or digit becomes "-"; outer "-"
// trimmed; "profile" when nothing is left.
std::string profile_id_slug(std::string_view name);

// The id a new profile named `name` (trimmed) gets in `list`: its slug, with "-2", "-3"
// and so on added while that is taken.
std::string unique_profile_id(const std::vector<ModProfile>& list, std::string_view name);

// "Profile name cannot be empty". With `clone_current` and a data folder, the new
// profile enables the mods enabled now. Does not switch to it.
Result<ModProfile> add_profile(const std::filesystem::path& config_dir,
                               const std::optional<std::filesystem::path>& data_dir, std::string_view name,
                               bool clone_current);
// "Built-in profiles cannot be deleted". An unknown id removes nothing.
Result<std::vector<ModProfile>> remove_profile(const std::filesystem::path& config_dir,
                                               const std::optional<std::filesystem::path>& data_dir,
                                               std::string_view id);
// "Profile name cannot be empty", "Profile '{}' not found".
Result<std::vector<ModProfile>> rename_profile_entry(const std::filesystem::path& config_dir,
                                                     const std::optional<std::filesystem::path>& data_dir,
                                                     std::string_view id, std::string_view new_name);
// Replaces the settings whole. "Profile '{}' not found".
Result<std::vector<ModProfile>> set_profile_settings(const std::filesystem::path& config_dir,
                                                     const std::optional<std::filesystem::path>& data_dir,
                                                     std::string_view id, const ProfileSettings& settings);
// Moves archives until exactly the profile's mods are enabled; the first failed move
// ends it (earlier moves stay, and its message says how many there were). Of a pinned
// mod installed in several archives, only those of the pinned version are enabled when
// one is installed. Writes neither profiles nor settings.
Result<ModProfile> apply_profile(const std::filesystem::path& config_dir,
                                 const std::filesystem::path& data_dir, std::string_view id);
// pinnedModVersions := installed version of every listed mod the profile names.
Result<std::vector<ModProfile>> pin_profile_versions(const std::filesystem::path& config_dir,
                                                     const std::filesystem::path& data_dir,
                                                     std::string_view id);

// ---------------------------------------------------------------- changes that end whole

// Staged files to rename into place (fs::StagedFile, as text for the journal).
struct StagedPlacement {
  std::string temp;
  std::string target;

  bool operator==(const StagedPlacement&) const = default;
};

inline auto json_record(json::Tag<StagedPlacement>) {
  using json::field;
  using P = StagedPlacement;
  return json::record<P>("StagedPlacement", field("temp", &P::temp), field("target", &P::target));
}

// A switch of the active profile that moves archives, and for an import first places
// its staged files and stores its new profile. The steps run in this order: the staged
// files are renamed into place, `added` is stored unless its id is there already, the
// folders are made to match `profile_id`, and it becomes the active profile. Each step
// may be run again, so a change cut off by a crash is finished from its journal at the
// next start: the state is the old one or the new one, never a mix.
struct ProfileChange {
  std::string data_dir;
  std::string profile_id;
  std::optional<ModProfile> added;
  std::vector<StagedPlacement> placed;

  bool operator==(const ProfileChange&) const = default;
};

inline auto json_record(json::Tag<ProfileChange>) {
  using json::field;
  using C = ProfileChange;
  return json::record<C>("ProfileChange", field("dataDir", &C::data_dir), field("profileId", &C::profile_id),
                         field("added", &C::added), field("placed", &C::placed));
}

// The journal of the change in the configuration folder.
inline constexpr std::string_view kChangeJournal = "profile-change.json";

// Writes the journal, runs the steps and removes the journal. A step that fails ends the
// change with its message (what was done stays, the journal goes); the profile made
// active is returned. Held under the configuration lock.
Result<ModProfile> run_profile_change(const std::filesystem::path& config_dir, const ProfileChange& change);
// At start-up, before anything else touches the folders: finishes the change that a
// journal records, then removes it. Nothing to do without a journal; on failure the
// journal stays for the next start.
Status finish_interrupted_profile_change(const std::filesystem::path& config_dir);

// ---------------------------------------------------------------- the commands' work
// Each reads settings.json in `config_dir` afresh.

Result<std::vector<ModProfile>> list_profiles(const std::filesystem::path& config_dir);
Result<ModProfile> create_profile(const std::filesystem::path& config_dir, std::string_view name,
                                  bool clone_current);
Result<std::vector<ModProfile>> rename_profile(const std::filesystem::path& config_dir, std::string_view id,
                                               std::string_view new_name);
// Deleting the active profile makes "default" active and applies it (its outcome ignored).
Result<std::vector<ModProfile>> delete_profile(const std::filesystem::path& config_dir, std::string_view id);
// apply_profile, then activeProfileId := the profile's id. Needs a data folder.
Result<ModProfile> switch_profile(const std::filesystem::path& config_dir, std::string_view id);
Result<std::vector<ModProfile>> update_profile_settings(const std::filesystem::path& config_dir,
                                                        std::string_view id, const ProfileSettings& settings);
Result<std::vector<ModProfile>> snapshot_profile_versions(const std::filesystem::path& config_dir,
                                                          std::string_view id);

}  // namespace hfm::profiles
