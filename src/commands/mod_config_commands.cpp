/*
 * Binds three synchronous commands to the mod_configs service. The handlers hold no state: each
 * resolves the config directory on its own call and passes it on, and an argument or directory
 * error ends the command before the service is reached.
 */
#include "commands/mod_config_commands.hpp"

#include "services/mod_configs/mod_configs.hpp"

namespace hfm::commands {

void register_mod_config_commands(CommandTable& t) {
  t.add_sync("list_mod_configs", [](Call& c) -> Result<std::vector<mod_configs::ModConfigFile>> {
    HFM_TRY(auto dir, c.handle().config_dir());
    return mod_configs::list_mod_configs(dir);
  });
  t.add_sync("save_mod_config", [](Call& c) -> Result<mod_configs::ModConfigFile> {
    HFM_TRY(std::string rel_path, c.arg<std::string>("relPath"));
    HFM_TRY(std::string content, c.arg<std::string>("content"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return mod_configs::save_mod_config(dir, rel_path, content);
  });
  t.add_sync("open_mod_configs_folder", [](Call& c) -> Status {
    HFM_TRY(auto dir, c.handle().config_dir());
    return mod_configs::open_mod_configs_folder(dir);
  });
}

}  // namespace hfm::commands
