#pragma once
// The dependency inspection command: the dependency badges of the mod database cards.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_dependency_commands(CommandTable& table);

}  // namespace hfm::commands
