// The single and batch installs: downloads, enabling, and the active profile's record.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "services/downloader/downloader.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::downloader {

namespace stdfs = std::filesystem;

namespace {

// Switches an active "vanilla" profile to "default" (exact text only) and records each
// mod in the active profile. Settings are read again here, under the configuration
// lock, so a change made while the downloads ran is not written back over.
Status record_installed(const stdfs::path& config_dir, const stdfs::path& data_dir,
                        const settings::AppSettings& resolved, const std::vector<std::string>& modids,
                        bool stop_at_first_error) {
  std::lock_guard guard(settings::config_files_lock());
  auto fresh = settings::load_settings(config_dir);
  const bool reloaded = fresh.ok();
  settings::AppSettings current = reloaded ? std::move(fresh).value() : resolved;
  if (current.active_profile_id && *current.active_profile_id == profiles::kVanillaProfileId) {
    current.active_profile_id = std::string(profiles::kDefaultProfileId);
    // Only the stored record's active profile changes.
    if (reloaded) (void)settings::store_active_profile_id(config_dir, profiles::kDefaultProfileId);
  }
  for (const std::string& modid : modids) {
    Status st =
        profiles::sync_active_profile_mod(config_dir, data_dir, current.active_profile_id, modid, true);
    if (!st.ok() && stop_at_first_error) return st;
  }
  return {};
}

struct Finished {
  std::size_t index = 0;
  Result<std::string> outcome;
};

// Runs every item, at most kBatchParallelism at once, each started in list order as a
// slot frees up; returns the outcomes in the order the downloads ended.
std::vector<Finished> run_downloads(const ProgressSink& sink, const stdfs::path& data_dir,
                                    const std::vector<BatchDownloadItem>& items,
                                    const DownloadOptions& options) {
  std::mutex mu;
  std::size_t next = 0;
  std::vector<Finished> finished;
  finished.reserve(items.size());
  auto worker = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard guard(mu);
        if (next == items.size()) return;
        index = next++;
      }
      auto outcome = download_mod_archive(sink, data_dir, items[index], Flavour::Batch, options);
      std::lock_guard guard(mu);
      finished.push_back(Finished{index, std::move(outcome)});
    }
  };
  std::vector<std::thread> threads;
  const std::size_t wanted = std::min(items.size(), kBatchParallelism);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer slots; the caller's thread works as one more
    }
  }
  if (threads.empty()) worker();
  for (auto& t : threads) t.join();
  return finished;
}

}  // namespace

Result<std::string> download_mod(const stdfs::path& config_dir, const ProgressSink& sink,
                                 const BatchDownloadItem& item, const DownloadOptions& options) {
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  HFM_TRY(std::string filename,
          download_mod_archive(sink, resolved.data_dir, item, Flavour::Single, options));
  HFM_TRY_STATUS(record_installed(config_dir, resolved.data_dir, resolved.settings, {item.modid}, true));
  return filename;
}

Result<BatchDownloadResult> download_mods_batch(const stdfs::path& config_dir, const ProgressSink& sink,
                                                const std::vector<BatchDownloadItem>& items,
                                                const std::vector<EnableModItem>& enable_mods,
                                                const DownloadOptions& options) {
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  BatchDownloadResult result;
  for (const EnableModItem& mod : enable_mods) {
    Status moved = local_mods::move_local_mod(resolved.data_dir, mod.filename, true);
    if (moved.ok()) {
      result.enabled.push_back(mod.modid);
    } else {
      result.failed.push_back(BatchDownloadFailure{mod.modid, mod.filename, moved.error()});
    }
  }
  for (Finished& f : run_downloads(sink, resolved.data_dir, items, options)) {
    const BatchDownloadItem& item = items[f.index];
    if (f.outcome.ok()) {
      result.succeeded.push_back(item.modid);
    } else {
      result.failed.push_back(BatchDownloadFailure{item.modid, item.filename, f.outcome.error()});
    }
  }
  if (!result.succeeded.empty() || !result.enabled.empty()) {
    std::vector<std::string> modids = result.succeeded;
    modids.insert(modids.end(), result.enabled.begin(), result.enabled.end());
    (void)record_installed(config_dir, resolved.data_dir, resolved.settings, modids, false);
  }
  return result;
}

}  // namespace hfm::downloader
