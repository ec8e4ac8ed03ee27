#pragma once
// The user's settings (settings.json in the configuration folder) and the detection of
// the game's executable and data folder.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "services/settings/records.hpp"

namespace hfm::settings {

// Serialises every load-change-save of the files in the configuration folder
// (settings.json, profiles.json). Recursive, so that an operation holding it may call
// load_settings/save_settings, which take it too. Lock order: always taken before any
// lock over mod archive moves, never while holding one.
std::recursive_mutex& config_files_lock();

// Where detection looks. The executable is tried as "Hollowfen" and then "Hollowfen.exe"
// in each candidate folder in this order: roaming/Hollowfen, each of program_folders,
// local/Hollowfen, local/Programs/Hollowfen. The data folder is roaming/HollowfenData.
struct DetectionRoots {
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
  std::vector<std::filesystem::path> program_folders;

  // The desktop's folders: $XDG_CONFIG_HOME, $XDG_DATA_HOME, /opt/Hollowfen and
  // /usr/local/games/Hollowfen.
  static DetectionRoots from_system();
};

DetectedPaths detect_game_paths(const DetectionRoots& roots);
DetectedPaths detect_game_paths();

using PathDetector = std::function<DetectedPaths()>;

// The application's configuration folder. "Failed to resolve app config dir: {}".
Result<std::filesystem::path> load_app_settings();

// Reads settings.json from `config_dir`; creates it with fresh values when it does not
// exist. Absent paths are filled from `detect` (not saved); an absent githubRepo gets
// the built-in release repository.
Result<AppSettings> load_settings(const std::filesystem::path& config_dir, const PathDetector& detect = {});
// Writes settings.json atomically, pretty-printed.
Status save_settings(const std::filesystem::path& config_dir, const AppSettings& settings);
// Changes only activeProfileId in the stored record: values that load_settings fills in
// (detected paths, the built-in repository) are never written back.
Status store_active_profile_id(const std::filesystem::path& config_dir, std::string_view id);

// Whether files can be written into the configuration folder, checked before a command
// changes anything that it must then record there. A missing folder passes (the write
// creates it). "Cannot write to the configuration folder {}: {}".
Status check_config_dir_writable(const std::filesystem::path& config_dir);

// The data folder that dataPath names, white space trimmed at both ends; nothing when
// dataPath is absent or blank (a blank path would be the working folder).
std::optional<std::filesystem::path> configured_data_dir(const AppSettings& settings);

struct ResolvedDataPath {
  AppSettings settings;
  std::filesystem::path data_dir;
};
// The data folder of configured_data_dir; "Hollowfen data path is not configured" when
// there is none.
Result<ResolvedDataPath> resolve_data_path(const std::filesystem::path& config_dir,
                                           const PathDetector& detect = {});

// "owner/repo" normalised, or "Enter GitHub repository as 'owner/repo'" /
// "Invalid GitHub repository identifier".
Result<std::string> validate_github_repo(std::string_view text);

// Creates the data folder when missing and opens it in the file manager.
// "Failed to create Data directory: {}", "Failed to open Data folder: {}".
Status open_data_folder(const std::filesystem::path& config_dir);
// Checks the address (http or https, a host, no credentials) and opens its normalised
// form with the default handler. "Failed to open URL: {}".
Status open_external_url(std::string_view url);

inline constexpr std::string_view kNotConfigured = "Hollowfen data path is not configured";

}  // namespace hfm::settings
