#include "commands/register.hpp"

namespace hfm::commands {

void register_all_commands(CommandTable& table) {
  register_settings_commands(table);
  register_test_commands(table);
}

}  // namespace hfm::commands
