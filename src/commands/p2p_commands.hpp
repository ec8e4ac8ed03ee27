#pragma once
// The room commands: start_p2p_host, join_p2p_room, stop_p2p, get_p2p_status.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_p2p_commands(CommandTable& table);

}  // namespace hfm::commands
