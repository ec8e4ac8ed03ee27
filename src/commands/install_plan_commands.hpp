#pragma once
// The install plan command: resolve_mod_install_plan.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_install_plan_commands(CommandTable& table);

}  // namespace hfm::commands
