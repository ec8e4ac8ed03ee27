// Removes the temporary files that an earlier run left behind when it ended mid-write.
#include <system_error>
#include <thread>

#include "commands/app_handle.hpp"
#include "foundation/fs/temp_files.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/mod_configs/mod_configs.hpp"
#include "services/server/server.hpp"
#include "services/settings/settings.hpp"

namespace hfm::commands {
namespace stdfs = std::filesystem;

namespace {

// As deep as the configuration listing descends.
constexpr int kModConfigDepth = 8;

}  // namespace

std::size_t sweep_leftover_temp_files(const stdfs::path& config_dir,
                                      const std::optional<stdfs::path>& cache_dir) {
  std::size_t removed = fs::remove_leftover_temp_files(config_dir);
  if (cache_dir) removed += fs::remove_leftover_temp_files(*cache_dir);
  // The folders outside ours that a write was using (an export's destination).
  removed += fs::sweep_noted_write_folders(config_dir / fs::kWriteFolderList);
  // The settings are read only when they exist, so the sweep creates nothing.
  std::error_code ec;
  if (!stdfs::is_regular_file(config_dir / "settings.json", ec)) return removed;
  auto loaded = settings::load_settings(config_dir);
  if (!loaded.ok()) return removed;
  const auto data_dir = settings::configured_data_dir(loaded.value());
  if (!data_dir) return removed;
  removed += fs::remove_leftover_temp_files(local_mods::mods_dir(*data_dir));
  removed += fs::remove_leftover_temp_files(local_mods::mods_disabled_dir(*data_dir));
  removed += fs::remove_leftover_temp_files(mod_configs::config_root(*data_dir), kModConfigDepth);
  removed += fs::remove_leftover_temp_files(server::server_folder(*data_dir));
  return removed;
}

void start_leftover_sweep(std::shared_ptr<AppHandle> handle) {
  try {
    std::thread([handle = std::move(handle)] {
      auto config_dir = handle->config_dir();
      if (!config_dir.ok()) return;
      auto cache_dir = handle->cache_dir();
      (void)sweep_leftover_temp_files(config_dir.value(),
                                      cache_dir.ok() ? std::optional(cache_dir.value()) : std::nullopt);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the leftovers wait for the next start.
  }
}

}  // namespace hfm::commands
