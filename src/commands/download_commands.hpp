#pragma once
// The download commands: download_mod and download_mods_batch, with their
// "download-progress" events.
#include "commands/command_table.hpp"
#include "services/downloader/downloader.hpp"

namespace hfm::commands {

void register_download_commands(CommandTable& table);

// Sends every progress report of a download to the page as a "download-progress" event.
downloader::ProgressSink progress_events(const Call& c);

}  // namespace hfm::commands
