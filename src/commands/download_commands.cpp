/*
 * Registers the async download commands, which decode their arguments, find the configuration
 * folder and leave the work to the downloader, with progress sent back as events.
 */
#include "commands/download_commands.hpp"

#include "services/downloader/downloader.hpp"

namespace hfm::commands {

// Emission failures are dropped: progress is advice to the page, never a reason to stop.
downloader::ProgressSink progress_events(const Call& c) {
  // Captures the shared handle, not the Call, so the sink stays usable after the call object is
  // gone.
  return [handle = c.shared_handle()](const downloader::DownloadProgress& p) {
    handle->emit(downloader::kProgressEvent, json::encode_compact(p));
  };
}

void register_download_commands(CommandTable& t) {
  t.add_async("download_mod", [](Call& c) -> Result<std::string> {
    downloader::BatchDownloadItem item;
    HFM_TRY(item.modid, c.arg<std::string>("modid"));
    HFM_TRY(item.url, c.arg<std::string>("url"));
    HFM_TRY(item.filename, c.arg<std::string>("filename"));
    // The one optional field: a missing or null key gives nullopt, while the three above are
    // refused when absent.
    HFM_TRY(item.replace_old_filename, c.arg<std::optional<std::string>>("replaceOldFilename"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return downloader::download_mod(dir, progress_events(c), item);
  });
  t.add_async("download_mods_batch", [](Call& c) -> Result<downloader::BatchDownloadResult> {
    HFM_TRY(auto items, c.arg<std::vector<downloader::BatchDownloadItem>>("items"));
    // Required even when nothing is to be enabled: a call without the key is refused before any
    // download starts.
    HFM_TRY(auto enable, c.arg<std::vector<downloader::EnableModItem>>("enableMods"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return downloader::download_mods_batch(dir, progress_events(c), items, enable);
  });
}

}  // namespace hfm::commands
