#pragma once
// The profile commands: list_profiles, create_profile, rename_profile, delete_profile,
// switch_profile, update_profile_settings, snapshot_profile_versions.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_profile_commands(CommandTable& table);

}  // namespace hfm::commands
