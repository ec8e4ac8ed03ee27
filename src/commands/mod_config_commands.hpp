#pragma once
// The ModConfig folder's commands: list_mod_configs, save_mod_config, open_mod_configs_folder.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_mod_config_commands(CommandTable& table);

}  // namespace hfm::commands
