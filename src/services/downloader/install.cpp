// The single and batch installs: downloads, enabling, and the active profile's record.
#include <mutex>
#include <optional>

#include "foundation/task/task.hpp"
#include "services/downloader/archive.hpp"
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

// Runs every item on `client`, at most kBatchParallelism at once on threads of their
// own, each started in list order as a slot frees up; returns the outcomes in the order
// the downloads ended. Items not started when a stop is requested are not run.
std::vector<Finished> run_downloads(const http::HttpClient& client, const ProgressSink& sink,
                                    const stdfs::path& data_dir, const std::vector<BatchDownloadItem>& items,
                                    const DownloadOptions& options) {
  std::mutex mu;
  std::vector<Finished> finished;
  finished.reserve(items.size());
  task::parallel_for(
      items.size(), task::LoopOptions{kBatchParallelism, false, options.stop}, [&](std::size_t index) {
        auto outcome =
            download_mod_archive_with(client, sink, data_dir, items[index], Flavour::Batch, options);
        std::lock_guard guard(mu);
        finished.push_back(Finished{index, std::move(outcome)});
      });
  return finished;
}

// The stop request of a run: the caller's, and the exit hook's through the registry.
class RunStop {
 public:
  explicit RunStop(const DownloadOptions& options) : scope_("mod downloads"), options_(options) {
    options_.stop = scope_.token();
    if (options.stop.stop_possible()) link_.emplace(options.stop, Forward{&scope_});
  }
  const DownloadOptions& options() const { return options_; }

 private:
  struct Forward {
    const task::StopScope* scope;
    void operator()() const { scope->request_stop(); }
  };
  task::StopScope scope_;
  DownloadOptions options_;
  std::optional<std::stop_callback<Forward>> link_;
};

}  // namespace

Result<std::string> download_mod(const stdfs::path& config_dir, const ProgressSink& sink,
                                 const BatchDownloadItem& item, const DownloadOptions& options) {
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  // What the record will need is checked before the archive is placed, so that a known
  // failure installs nothing. An active "vanilla" is recorded in "default".
  std::optional<std::string> recorded_in = resolved.settings.active_profile_id;
  if (recorded_in == profiles::kVanillaProfileId) recorded_in = std::string(profiles::kDefaultProfileId);
  HFM_TRY_STATUS(profiles::check_active_profile_recordable(config_dir, resolved.data_dir, recorded_in));
  const RunStop stop(options);
  HFM_TRY(std::string filename,
          download_mod_archive(sink, resolved.data_dir, item, Flavour::Single, stop.options()));
  if (Status st = record_installed(config_dir, resolved.data_dir, resolved.settings, {item.modid}, true);
      !st.ok()) {
    return err("Installed " + filename + ", but failed to record it in the active profile: " + st.error());
  }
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
  const RunStop stop(options);
  std::vector<Finished> finished;
  if (!items.empty()) {
    // One client for the whole batch; without one, each item reports why.
    auto client = download_client(stop.options());
    for (std::size_t i = 0; !client.ok() && i < items.size(); ++i) {
      finished.push_back(Finished{
          i, download_mod_archive(sink, resolved.data_dir, items[i], Flavour::Batch, stop.options())});
    }
    if (client.ok()) finished = run_downloads(client.value(), sink, resolved.data_dir, items, stop.options());
  }
  for (Finished& f : finished) {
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
