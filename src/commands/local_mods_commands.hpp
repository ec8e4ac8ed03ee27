#pragma once
// The installed-mods commands: list_local_mods, toggle_local_mod, delete_local_mod,
// open_mods_folder.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_local_mods_commands(CommandTable& table);

}  // namespace hfm::commands
