#pragma once
// The mod database commands: search, detail, filters, clearing the cache, update check.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_moddb_commands(CommandTable& table);

}  // namespace hfm::commands
