/*
 * Loads, completes and saves settings.json. read_stored_settings returns the record as the file
 * holds it and creates the file on first use. load_settings adds detected paths and the default
 * repository to its returned copy only, while store_active_profile_id starts from the stored
 * record, so those additions stay off the disk. The load and save functions hold
 * config_files_lock, which the nested save_settings call takes again on the same thread.
 */
#include "services/settings/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/platform/known_folders.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/url/hosts.hpp"

namespace hfm::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "settings.json";

// An empty std::function, the default argument of the loaders, selects the real system search.
DetectedPaths run_detector(const PathDetector& detect) { return detect ? detect() : detect_game_paths(); }

// Whole file as UTF-8 text. "Failed to read settings.json: {}".
Result<std::string> read_settings_text(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("Failed to read settings.json: " + hfm::fs::errno_text(errno));
  // The limit is the largest 64-bit value, so size alone refuses no file. The descriptor is closed
  // before the result is examined, so neither error return below leaves it open.
  auto text = hfm::fs::read_file_limited(fd, std::numeric_limits<std::uint64_t>::max(), kFileName);
  ::close(fd);
  if (!text.ok()) return text.take_error();
  if (!unicode::is_valid_utf8(text.value())) {
    return err("Failed to read settings.json: stream did not contain valid UTF-8");
  }
  return text;
}

}  // namespace

std::recursive_mutex& config_files_lock() {
  static std::recursive_mutex lock;
  return lock;
}

Result<fs::path> load_app_settings() {
  auto dir = platform::app_config_dir();
  if (!dir.ok()) return err("Failed to resolve app config dir: " + dir.error());
  return dir;
}

namespace {

// The record as stored. A missing file is created with fresh values, which are
// returned in `fresh`; the file is then the source of everything else.
Result<AppSettings> read_stored_settings(const fs::path& config_dir, const PathDetector& detect,
                                         bool& fresh) {
  const fs::path file = config_dir / kFileName;
  fresh = false;
  // Only a file that does not exist gets fresh values; a file that exists but cannot be
  // inspected or read is a failure, never silently replaced.
  std::error_code ec;
  (void)fs::status(file, ec);
  // status follows links, so a link whose target is gone counts as missing too.
  if (ec == std::errc::no_such_file_or_directory) {
    DetectedPaths found = run_detector(detect);
    AppSettings made;
    made.game_exe_path = std::move(found.game_exe_path);
    made.data_path = std::move(found.data_path);
    made.active_profile_id = "default";
    made.github_repo = std::string(url::hosts::kReleaseRepository);
    // Saved before it is returned: if the write fails, the load fails, and no caller works with
    // values that were not stored.
    HFM_TRY_STATUS(save_settings(config_dir, made));
    fresh = true;
    return made;
  }
  if (ec) return err("Failed to read settings.json: " + hfm::fs::error_text(ec));

  HFM_TRY(std::string text, read_settings_text(file));
  auto parsed = app_settings_from_json(text);
  if (!parsed.ok()) return err("Failed to parse settings.json: " + parsed.error());
  return parsed;
}

}  // namespace

Result<AppSettings> load_settings(const fs::path& config_dir, const PathDetector& detect) {
  std::lock_guard lock(config_files_lock());
  bool fresh = false;
  HFM_TRY(AppSettings settings, read_stored_settings(config_dir, detect, fresh));
  // Detection has just run for a fresh record; returning here avoids a second run when it found
  // nothing.
  if (fresh) return settings;
  // One detection run serves both paths and replaces only an absent one. A stored empty string
  // counts as present and is kept.
  if (!settings.game_exe_path || !settings.data_path) {
    DetectedPaths found = run_detector(detect);
    if (!settings.game_exe_path) settings.game_exe_path = std::move(found.game_exe_path);
    if (!settings.data_path) settings.data_path = std::move(found.data_path);
  }
  if (!settings.github_repo) settings.github_repo = std::string(url::hosts::kReleaseRepository);
  return settings;
}

Status store_active_profile_id(const fs::path& config_dir, std::string_view id) {
  std::lock_guard lock(config_files_lock());
  bool fresh = false;
  // With no file yet, this call first writes one with detected paths and the "default" profile;
  // the save below then replaces the id.
  HFM_TRY(AppSettings stored, read_stored_settings(config_dir, {}, fresh));
  stored.active_profile_id = std::string(id);
  return save_settings(config_dir, stored);
}

Status check_config_dir_writable(const fs::path& config_dir) {
  // Creating a file in a folder needs both write and search permission on it.
  if (::access(config_dir.c_str(), W_OK | X_OK) == 0 || errno == ENOENT) return {};
  // errno is copied first, because building the message may overwrite it.
  const int e = errno;
  return err("Cannot write to the configuration folder " + hfm::fs::display_path(config_dir) + ": " +
             hfm::fs::errno_text(e));
}

std::optional<fs::path> configured_data_dir(const AppSettings& settings) {
  if (!settings.data_path) return std::nullopt;
  const std::string_view text = unicode::trim(*settings.data_path);
  if (text.empty()) return std::nullopt;
  return fs::path(std::string(text));
}

Status save_settings(const fs::path& config_dir, const AppSettings& settings) {
  std::lock_guard lock(config_files_lock());
  return hfm::fs::write_file_atomically(config_dir / kFileName, json::encode_pretty(settings));
}

Result<ResolvedDataPath> resolve_data_path(const fs::path& config_dir, const PathDetector& detect) {
  HFM_TRY(AppSettings settings, load_settings(config_dir, detect));
  std::optional<fs::path> dir = configured_data_dir(settings);
  if (!dir) return err(std::string(kNotConfigured));
  return ResolvedDataPath{std::move(settings), std::move(*dir)};
}

}  // namespace hfm::settings
