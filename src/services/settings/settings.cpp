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

DetectedPaths run_detector(const PathDetector& detect) { return detect ? detect() : detect_game_paths(); }

// Whole file as UTF-8 text. "Failed to read settings.json: {}".
Result<std::string> read_settings_text(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("Failed to read settings.json: " + hfm::fs::errno_text(errno));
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

Result<AppSettings> load_settings(const fs::path& config_dir, const PathDetector& detect) {
  std::lock_guard lock(config_files_lock());
  const fs::path file = config_dir / kFileName;

  // Only a file that does not exist gets fresh values; a file that exists but cannot be
  // inspected or read is a failure, never silently replaced.
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    DetectedPaths found = run_detector(detect);
    AppSettings fresh;
    fresh.game_exe_path = std::move(found.game_exe_path);
    fresh.data_path = std::move(found.data_path);
    fresh.active_profile_id = "default";
    fresh.github_repo = std::string(url::hosts::kReleaseRepository);
    HFM_TRY_STATUS(save_settings(config_dir, fresh));
    return fresh;
  }
  if (ec) return err("Failed to read settings.json: " + hfm::fs::error_text(ec));

  HFM_TRY(std::string text, read_settings_text(file));
  auto parsed = app_settings_from_json(text);
  if (!parsed.ok()) return err("Failed to parse settings.json: " + parsed.error());
  AppSettings settings = std::move(parsed).value();
  if (!settings.game_exe_path || !settings.data_path) {
    DetectedPaths found = run_detector(detect);
    if (!settings.game_exe_path) settings.game_exe_path = std::move(found.game_exe_path);
    if (!settings.data_path) settings.data_path = std::move(found.data_path);
  }
  if (!settings.github_repo) settings.github_repo = std::string(url::hosts::kReleaseRepository);
  return settings;
}

Status save_settings(const fs::path& config_dir, const AppSettings& settings) {
  std::lock_guard lock(config_files_lock());
  return hfm::fs::write_file_atomically(config_dir / kFileName, json::encode_pretty(settings));
}

Result<ResolvedDataPath> resolve_data_path(const fs::path& config_dir, const PathDetector& detect) {
  HFM_TRY(AppSettings settings, load_settings(config_dir, detect));
  if (!settings.data_path || unicode::is_blank(*settings.data_path)) {
    return err(std::string(kNotConfigured));
  }
  fs::path dir(*settings.data_path);
  return ResolvedDataPath{std::move(settings), std::move(dir)};
}

}  // namespace hfm::settings
