/*
 * Probes a fixed set of folders for the game's executable and data folder and reports what exists
 * as display strings. from_system gathers the roots from the platform; the overload that takes
 * roots does the search, so a caller can pass its own. Nothing here returns an error: whatever is
 * not found stays an empty optional.
 */
#include <system_error>

#include "foundation/fs/error_text.hpp"
#include "foundation/platform/known_folders.hpp"
#include "services/settings/settings.hpp"

namespace hfm::settings {
namespace fs = std::filesystem;

namespace {

// Metadata read through links; unreadable metadata is neither a file nor a folder.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec)) && !ec;
}
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec)) && !ec;
}

std::optional<std::string> find_executable(const fs::path& folder) {
  for (const char* name : {"Hollowfen", "Hollowfen.exe"}) {
    fs::path candidate = folder / name;
    if (is_file(candidate)) return hfm::fs::display_path(candidate);
  }
  return std::nullopt;
}

}  // namespace

DetectionRoots DetectionRoots::from_system() {
  DetectionRoots roots;
  // A folder the platform cannot resolve leaves its root empty, and the search skips the
  // candidates under it.
  if (auto r = platform::roaming_app_data_dir(); r.ok()) roots.roaming = r.value();
  if (auto l = platform::local_app_data_dir(); l.ok()) roots.local = l.value();
  roots.program_folders = {"/opt/Hollowfen", "/usr/local/games/Hollowfen"};
  return roots;
}

DetectedPaths detect_game_paths(const DetectionRoots& roots) {
  DetectedPaths found;
  if (roots.roaming) {
    const fs::path data = *roots.roaming / "HollowfenData";
    if (is_dir(data)) found.data_path = hfm::fs::display_path(data);
    // The assignment is also the test: a hit returns at once, keeping the data_path set above, so
    // this folder outranks all the later ones.
    if ((found.game_exe_path = find_executable(*roots.roaming / "Hollowfen"))) return found;
  }
  std::vector<fs::path> folders = roots.program_folders;
  if (roots.local) {
    folders.push_back(*roots.local / "Hollowfen");
    folders.push_back(*roots.local / "Programs" / "Hollowfen");
  }
  for (const fs::path& folder : folders) {
    if ((found.game_exe_path = find_executable(folder))) break;
  }
  return found;
}

DetectedPaths detect_game_paths() { return detect_game_paths(DetectionRoots::from_system()); }

}  // namespace hfm::settings
