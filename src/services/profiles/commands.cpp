/*
 * Carries out the profile commands by reading the settings for the data folder and passing it on
 * to the operations on the stored list. Each command holds the configuration lock from before that
 * read until its last write, so the folder and active profile it acts on cannot change midway
 * through other holders of the lock. The operations take the same lock again, which works because
 * it is recursive.
 */
#include <mutex>

#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::profiles {
namespace fs = std::filesystem;

namespace {

using List = std::vector<ModProfile>;

// A missing data folder is passed on as an empty optional, so listing, creating, renaming,
// deleting and editing settings do not depend on one.
Result<std::optional<fs::path>> settings_data_dir(const fs::path& config_dir) {
  HFM_TRY(settings::AppSettings s, settings::load_settings(config_dir));
  return settings::configured_data_dir(s);
}

}  // namespace

Result<List> list_profiles(const fs::path& config_dir) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(auto data_dir, settings_data_dir(config_dir));
  return load_profiles(config_dir, data_dir);
}

Result<ModProfile> create_profile(const fs::path& config_dir, std::string_view name, bool clone_current) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(auto data_dir, settings_data_dir(config_dir));
  return add_profile(config_dir, data_dir, name, clone_current);
}

Result<List> rename_profile(const fs::path& config_dir, std::string_view id, std::string_view new_name) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(auto data_dir, settings_data_dir(config_dir));
  return rename_profile_entry(config_dir, data_dir, id, new_name);
}

Result<List> delete_profile(const fs::path& config_dir, std::string_view id) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(settings::AppSettings s, settings::load_settings(config_dir));
  const auto data_dir = settings::configured_data_dir(s);
  // Checked before the removal because two writes may follow, the profile list and then the active
  // id.
  HFM_TRY_STATUS(settings::check_config_dir_writable(config_dir));
  HFM_TRY(List list, remove_profile(config_dir, data_dir, id));
  // s was read before the removal but is still current under the lock. A built-in profile never
  // gets here, since remove_profile refuses it.
  if (s.active_profile_id && *s.active_profile_id == id) {
    if (Status st = settings::store_active_profile_id(config_dir, kDefaultProfileId); !st.ok()) {
      return err("Deleted profile '" + std::string(id) +
                 "', but failed to make 'default' the active profile: " + st.error());
    }
    // The deletion stands whatever the folders say; a failed switch is not reported.
    if (data_dir) (void)apply_profile(config_dir, *data_dir, kDefaultProfileId);
  }
  return list;
}

Result<ModProfile> switch_profile(const fs::path& config_dir, std::string_view id) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  HFM_TRY_STATUS(settings::check_config_dir_writable(config_dir));
  // With no added profile and no staged files, the journaled change comes down to moving the
  // archives and storing the active id.
  return run_profile_change(config_dir, ProfileChange{resolved.data_dir.string(), std::string(id), {}, {}});
}

Result<List> update_profile_settings(const fs::path& config_dir, std::string_view id,
                                     const ProfileSettings& settings) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(auto data_dir, settings_data_dir(config_dir));
  return set_profile_settings(config_dir, data_dir, id, settings);
}

Result<List> snapshot_profile_versions(const fs::path& config_dir, std::string_view id) {
  std::lock_guard lock(settings::config_files_lock());
  // Pins come from installed archives, so unlike the commands with an optional folder this one
  // fails when no data path resolves.
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  return pin_profile_versions(config_dir, resolved.data_dir, id);
}

}  // namespace hfm::profiles
