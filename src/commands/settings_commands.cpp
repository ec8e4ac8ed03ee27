/*
 * Binds the settings commands, path detection and the commands that open a link or folder to the
 * settings service, all of them synchronous and without state of their own.
 */
#include "commands/register.hpp"
#include "services/settings/settings.hpp"

namespace hfm::commands {

void register_settings_commands(CommandTable& t) {
  t.add_sync("get_settings", [](Call& c) -> Result<settings::AppSettings> {
    HFM_TRY(auto dir, c.handle().config_dir());
    return settings::load_settings(dir);
  });
  t.add_sync("save_app_settings", [](Call& c) -> Result<settings::AppSettings> {
    HFM_TRY(auto given, c.arg<settings::AppSettings>("settings"));
    HFM_TRY(auto dir, c.handle().config_dir());
    HFM_TRY_STATUS(settings::save_settings(dir, given));
    // Reached only when saving succeeded; the answer is the local value handed to save_settings,
    // not a fresh load.
    return given;
  });
  t.add_sync("detect_paths",
             [](Call&) -> Result<settings::DetectedPaths> { return settings::detect_game_paths(); });
  t.add_sync("open_external_url", [](Call& c) -> Status {
    HFM_TRY(std::string url, c.arg<std::string>("url"));
    return settings::open_external_url(url);
  });
  t.add_sync("open_data_folder", [](Call& c) -> Status {
    HFM_TRY(auto dir, c.handle().config_dir());
    return settings::open_data_folder(dir);
  });
}

}  // namespace hfm::commands
