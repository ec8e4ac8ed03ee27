#include "commands/local_mods_commands.hpp"

#include <mutex>

#include "services/local_mods/local_mods.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::commands {

namespace {

// The archive change comes first; the active profile is then brought in line with it.
// The moves lock is released before profiles.json is touched (lock order). A failure
// there says what was done already: the archive change stands.
Status record_in_active_profile(const std::filesystem::path& config_dir,
                                const settings::ResolvedDataPath& resolved, const std::string& modid,
                                bool enabled, std::string_view done) {
  Status st = profiles::sync_active_profile_mod(config_dir, resolved.data_dir,
                                                resolved.settings.active_profile_id, modid, enabled);
  if (st.ok()) return st;
  return err(std::string(done) + ", but failed to update the active profile: " + st.error());
}

Status check_recordable(const std::filesystem::path& config_dir, const settings::ResolvedDataPath& resolved) {
  return profiles::check_active_profile_recordable(config_dir, resolved.data_dir,
                                                   resolved.settings.active_profile_id);
}

}  // namespace

void register_local_mods_commands(CommandTable& t) {
  t.add_sync("list_local_mods", [](Call& c) -> Result<json::RawJson> {
    HFM_TRY(auto dir, c.handle().config_dir());
    HFM_TRY(auto mods, local_mods::list_local_mods(dir));
    // Large listings are encoded in parallel; the text is the same as the record encoder's.
    return json::RawJson{local_mods::encode_local_mods_json(mods)};
  });
  t.add_sync("toggle_local_mod", [](Call& c) -> Status {
    HFM_TRY(std::string filename, c.arg<std::string>("filename"));
    HFM_TRY(std::string modid, c.arg<std::string>("modid"));
    HFM_TRY(bool enable, c.arg<bool>("enable"));
    HFM_TRY(auto dir, c.handle().config_dir());
    // Settings are read and the profile recorded under one hold of the lock, so a profile
    // switch cannot slip in between and the change never lands in the previous profile.
    std::lock_guard config_lock(settings::config_files_lock());
    HFM_TRY(auto resolved, settings::resolve_data_path(dir));
    HFM_TRY_STATUS(check_recordable(dir, resolved));
    HFM_TRY_STATUS(local_mods::move_local_mod(resolved.data_dir, filename, enable));
    return record_in_active_profile(dir, resolved, modid, enable,
                                    (enable ? "Enabled " : "Disabled ") + filename);
  });
  t.add_sync("delete_local_mod", [](Call& c) -> Status {
    HFM_TRY(std::string filename, c.arg<std::string>("filename"));
    HFM_TRY(std::string modid, c.arg<std::string>("modid"));
    HFM_TRY(bool enabled, c.arg<bool>("enabled"));
    HFM_TRY(auto dir, c.handle().config_dir());
    std::lock_guard config_lock(settings::config_files_lock());
    HFM_TRY(auto resolved, settings::resolve_data_path(dir));
    HFM_TRY_STATUS(check_recordable(dir, resolved));
    HFM_TRY_STATUS(local_mods::remove_local_mod_file(resolved.data_dir, filename, enabled));
    return record_in_active_profile(dir, resolved, modid, false, "Deleted " + filename);
  });
  t.add_sync("open_mods_folder", [](Call& c) -> Status {
    HFM_TRY(auto dir, c.handle().config_dir());
    return local_mods::open_mods_folder(dir);
  });
}

}  // namespace hfm::commands
