/*
 * Connects the page's commands to the server operations by turning a configuration folder into a
 * data folder and an executable path. Most flows load the settings, derive the server folder,
 * search for the executable if they need it, and hand over to the config or process functions.
 * Settings are loaded again on each call and nothing is cached here. A failure in any step is
 * returned at once, so later steps do not run.
 */
#include <sys/stat.h>

#include "services/server/server.hpp"
#include "services/settings/settings.hpp"

namespace hfm::server {
namespace {

namespace stdfs = std::filesystem;

// The Linux build's own name first, then the one the game ships for Windows.
constexpr const char* kServerNames[] = {"HollowfenServer", "HollowfenServer.exe"};

// Links are followed, so a link to a regular file counts. A missing path or a failed query is just
// "no", and the search moves on.
bool names_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Resolved {
  settings::AppSettings settings;
  stdfs::path data_dir;
};

Result<Resolved> resolve(const stdfs::path& config_dir) {
  HFM_TRY(auto r, settings::resolve_data_path(config_dir));
  return Resolved{std::move(r.settings), std::move(r.data_dir)};
}

}  // namespace

stdfs::path server_folder(const stdfs::path& data_dir) { return data_dir / "HFM_Server"; }

// Folders come before names: with the game at /g/Hollowfen.exe, both /g/HollowfenServer and
// /g/HollowfenServer.exe are tried before any later folder. A Windows-named file there wins over a
// Linux-named one further down the list.
std::optional<std::string> find_server_executable(const std::optional<std::string>& game_exe_path,
                                                  const std::optional<stdfs::path>& roaming,
                                                  const std::vector<stdfs::path>& program_folders) {
  std::vector<stdfs::path> folders;
  if (game_exe_path) {
    // A bare file name has no folder of its own to look in.
    stdfs::path parent = stdfs::path(*game_exe_path).parent_path();
    // An empty parent joined with a name would give a relative path, and the search would look in
    // the current working directory.
    if (!parent.empty()) folders.push_back(parent);
  }
  if (roaming) folders.push_back(*roaming / "Hollowfen");
  folders.insert(folders.end(), program_folders.begin(), program_folders.end());
  for (const stdfs::path& folder : folders) {
    for (const char* name : kServerNames) {
      stdfs::path candidate = folder / name;
      if (names_file(candidate)) return candidate.string();
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_server_executable(const std::optional<std::string>& game_exe_path) {
  const settings::DetectionRoots roots = settings::DetectionRoots::from_system();
  return find_server_executable(game_exe_path, roots.roaming, roots.program_folders);
}

Result<ServerStatus> start_dedicated_server(ServerManager& m, const stdfs::path& config_dir,
                                            std::shared_ptr<const LogSink> sink, std::uint16_t port,
                                            std::uint32_t max_players) {
  HFM_TRY(Resolved r, resolve(config_dir));
  std::optional<std::string> exe = find_server_executable(r.settings.game_exe_path);
  if (!exe) return err("HollowfenServer.exe could not be found near your game installation.");
  const stdfs::path folder = server_folder(r.data_dir);
  // Must come before the start, so that the server finds its configuration; a generator error or
  // timeout prevents the launch. The port and player limit are not written to the file but passed
  // on in the start request.
  HFM_TRY_STATUS(ensure_server_config(folder, exe, *m.spawner));
  return start_server(m, std::move(sink), {*exe, folder, r.data_dir / "Mods", port, max_players});
}

// Uses load_settings directly, so an unset data path leaves that field empty. The paths found here
// are only defaults: server_status ignores them while a server runs.
Result<ServerStatus> get_server_status(ServerManager& m, const stdfs::path& config_dir) {
  HFM_TRY(settings::AppSettings s, settings::load_settings(config_dir));
  std::optional<std::string> data;
  if (s.data_path) data = server_folder(*s.data_path).string();
  return server_status(m, find_server_executable(s.game_exe_path), std::move(data));
}

Result<ServerConfigSummary> get_server_config(const stdfs::path& config_dir) {
  HFM_TRY(Resolved r, resolve(config_dir));
  return read_server_config(server_folder(r.data_dir));
}

// The spawner is needed because saving may first generate a complete file to merge the form into.
Status save_server_config_cmd(const stdfs::path& config_dir, const ServerConfigSummary& summary,
                              const process::Spawner& spawner) {
  HFM_TRY(Resolved r, resolve(config_dir));
  return save_server_config(server_folder(r.data_dir), summary,
                            find_server_executable(r.settings.game_exe_path), spawner);
}

Result<std::string> get_server_config_raw(const stdfs::path& config_dir, const process::Spawner& spawner) {
  HFM_TRY(Resolved r, resolve(config_dir));
  return read_server_config_raw(server_folder(r.data_dir), find_server_executable(r.settings.game_exe_path),
                                spawner);
}

// The summary is read back from disk, so it shows what the form will see. Saving {"Port": 70000}
// keeps 70000 in the file but returns port 42420, because the value does not fit.
Result<ServerConfigSummary> save_server_config_raw_cmd(const stdfs::path& config_dir, std::string_view raw) {
  HFM_TRY(Resolved r, resolve(config_dir));
  const stdfs::path folder = server_folder(r.data_dir);
  HFM_TRY_STATUS(save_server_config_raw(folder, raw));
  return read_server_config(folder);
}

}  // namespace hfm::server
