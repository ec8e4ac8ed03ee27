/*
 * Binds the profile commands to the profiles service, all of them synchronous. Nothing is kept
 * between calls: each handler takes the config directory from the handle and passes that path on.
 * Create and switch answer with a single profile, the others with a whole ProfileList.
 */
#include "commands/profile_commands.hpp"

#include "services/profiles/profiles.hpp"

namespace hfm::commands {

using profiles::ModProfile;
using ProfileList = std::vector<ModProfile>;

void register_profile_commands(CommandTable& t) {
  t.add_sync("list_profiles", [](Call& c) -> Result<ProfileList> {
    HFM_TRY(auto dir, c.handle().config_dir());
    return profiles::list_profiles(dir);
  });
  t.add_sync("create_profile", [](Call& c) -> Result<ModProfile> {
    HFM_TRY(std::string name, c.arg<std::string>("name"));
    HFM_TRY(bool clone_current, c.arg<bool>("cloneCurrent"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return profiles::create_profile(dir, name, clone_current);
  });
  t.add_sync("rename_profile", [](Call& c) -> Result<ProfileList> {
    HFM_TRY(std::string id, c.arg<std::string>("profileId"));
    HFM_TRY(std::string new_name, c.arg<std::string>("newName"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return profiles::rename_profile(dir, id, new_name);
  });
  t.add_sync("delete_profile", [](Call& c) -> Result<ProfileList> {
    HFM_TRY(std::string id, c.arg<std::string>("profileId"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return profiles::delete_profile(dir, id);
  });
  // A crash during the switch leaves its journal in the config directory, and
  // finish_interrupted_changes picks it up at the next start.
  t.add_sync("switch_profile", [](Call& c) -> Result<ModProfile> {
    HFM_TRY(std::string id, c.arg<std::string>("profileId"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return profiles::switch_profile(dir, id);
  });
  t.add_sync("update_profile_settings", [](Call& c) -> Result<ProfileList> {
    HFM_TRY(std::string id, c.arg<std::string>("profileId"));
    // The whole settings value is decoded before the service is called, so a payload that does not
    // decode leaves the profile untouched.
    HFM_TRY(auto settings, c.arg<profiles::ProfileSettings>("profileSettings"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return profiles::update_profile_settings(dir, id, settings);
  });
  t.add_sync("snapshot_profile_versions", [](Call& c) -> Result<ProfileList> {
    HFM_TRY(std::string id, c.arg<std::string>("profileId"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return profiles::snapshot_profile_versions(dir, id);
  });
}

}  // namespace hfm::commands
