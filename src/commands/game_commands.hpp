#pragma once
// The game's commands: launch_game, join_server, get_game_status; the game logs:
// list_game_logs, read_game_log, analyze_crash_logs, open_logs_folder; the dedicated
// server: start/stop_dedicated_server, get_server_status, get_server_logs,
// send_server_command and its configuration (get_server_config, save_server_config_cmd,
// get_server_config_raw, save_server_config_raw_cmd).
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_game_commands(CommandTable& table);
void register_game_log_commands(CommandTable& table);
void register_server_commands(CommandTable& table);

}  // namespace hfm::commands
