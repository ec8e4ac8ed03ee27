/*
 * Fills one CommandTable by calling the areas' registration functions in turn, some declared in
 * register.hpp and the rest in the included area headers.
 */
#include "commands/register.hpp"

#include "commands/dependency_commands.hpp"
#include "commands/download_commands.hpp"
#include "commands/game_commands.hpp"
#include "commands/install_plan_commands.hpp"
#include "commands/local_mods_commands.hpp"
#include "commands/mod_config_commands.hpp"
#include "commands/modpack_commands.hpp"
#include "commands/p2p_commands.hpp"
#include "commands/profile_commands.hpp"

namespace hfm::commands {

void register_all_commands(CommandTable& table) {
  register_settings_commands(table);
  register_moddb_commands(table);
  register_local_mods_commands(table);
  register_mod_config_commands(table);
  register_profile_commands(table);
  register_dependency_commands(table);
  register_download_commands(table);
  register_install_plan_commands(table);
  register_self_update_commands(table);
  register_modpack_commands(table);
  register_game_commands(table);
  register_game_log_commands(table);
  register_server_commands(table);
  // join_p2p_room captures this table by reference and looks up join_server when it runs, so the
  // table must stay alive and in place while commands can run.
  register_p2p_commands(table);
  register_test_commands(table);
}

}  // namespace hfm::commands
