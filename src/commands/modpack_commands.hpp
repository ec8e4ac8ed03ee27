#pragma once
// The modpack commands: share code, export, and the import preview and apply.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_modpack_commands(CommandTable& table);

}  // namespace hfm::commands
