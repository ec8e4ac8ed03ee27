#pragma once
// Every area's registration of its commands. A new area adds its function here and
// its call in register_all_commands.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_all_commands(CommandTable& table);

void register_settings_commands(CommandTable& table);
void register_moddb_commands(CommandTable& table);
void register_self_update_commands(CommandTable& table);
// Test-only commands; registers nothing in a production build.
void register_test_commands(CommandTable& table);

}  // namespace hfm::commands
