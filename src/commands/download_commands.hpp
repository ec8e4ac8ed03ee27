#pragma once
// The download commands: download_mod and download_mods_batch, with their
// "download-progress" events.
#include "commands/command_table.hpp"

namespace hfm::commands {

void register_download_commands(CommandTable& table);

}  // namespace hfm::commands
