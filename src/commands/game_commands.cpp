/*
 * Registers the game and game log commands as thin bodies over the services. The launch commands
 * work on the one game slot in the shared state and take the configuration folder as it is. The
 * log commands first turn that folder into the data folder through the settings, and a failure at
 * either step becomes the answer.
 */
#include "commands/game_commands.hpp"

#include "services/game_launcher/game_launcher.hpp"
#include "services/game_logs/game_logs.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/settings/settings.hpp"

namespace hfm::commands {

void register_game_commands(CommandTable& t) {
  // Sync, like join_server, so launches and joins from the page are answered one after another and
  // do not overlap on the game slot.
  t.add_sync("launch_game", [](Call& c) -> Result<game_launcher::GameStatus> {
    HFM_TRY(auto dir, c.handle().config_dir());
    return game_launcher::launch_game(c.state().game, dir);
  });
  t.add_sync("join_server", [](Call& c) -> Result<game_launcher::GameStatus> {
    // Read before the folder is looked up, so a missing address is the error reported first.
    HFM_TRY(std::string address, c.arg<std::string>("address"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return game_launcher::join_server(c.state().game, dir, address);
  });
  // Needs no folder, so it still answers when the configuration folder cannot be resolved.
  t.add_sync("get_game_status", [](Call& c) -> Result<game_launcher::GameStatus> {
    return game_launcher::get_game_status(c.state().game);
  });
}

void register_game_log_commands(CommandTable& t) {
  t.add_sync("list_game_logs", [](Call& c) -> Result<std::vector<game_logs::GameLogFile>> {
    HFM_TRY(auto dir, c.handle().config_dir());
    HFM_TRY(auto resolved, settings::resolve_data_path(dir));
    return game_logs::list_log_files(resolved.data_dir);
  });
  t.add_sync("read_game_log", [](Call& c) -> Result<game_logs::LogContent> {
    HFM_TRY(std::string rel_path, c.arg<std::string>("relPath"));
    HFM_TRY(auto dir, c.handle().config_dir());
    HFM_TRY(auto resolved, settings::resolve_data_path(dir));
    return game_logs::read_log_file(resolved.data_dir, rel_path);
  });
  t.add_sync("analyze_crash_logs", [](Call& c) -> Result<game_logs::CrashReport> {
    HFM_TRY(auto dir, c.handle().config_dir());
    HFM_TRY(auto resolved, settings::resolve_data_path(dir));
    // Without the installed list the analysis still names tagged suspects.
    auto installed = local_mods::scan_local_mods(resolved.data_dir);
    // A failed scan becomes an empty list instead of the command's error; the temporary vector
    // lives until analyze_logs returns.
    return game_logs::analyze_logs(resolved.data_dir,
                                   installed.ok() ? *installed : std::vector<local_mods::LocalMod>{});
  });
  t.add_sync("open_logs_folder", [](Call& c) -> Status {
    HFM_TRY(auto dir, c.handle().config_dir());
    HFM_TRY(auto resolved, settings::resolve_data_path(dir));
    return game_logs::open_logs_folder(resolved.data_dir);
  });
}

}  // namespace hfm::commands
