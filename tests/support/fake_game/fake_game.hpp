#pragma once
// Puts copies of the fake game ("Hollowfen") and fake dedicated server
// ("HollowfenServer") into a folder, as a game installation would hold them.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace hfm::testing {

struct FakeGameInstall {
  std::filesystem::path game;
  std::filesystem::path server;
};

inline FakeGameInstall install_fake_game(const std::filesystem::path& folder, bool with_server = true) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  FakeGameInstall out{folder / "Hollowfen", folder / "HollowfenServer"};
  fs::copy_file(HFM_FAKE_GAME_EXECUTABLE, out.game, fs::copy_options::overwrite_existing);
  if (with_server)
    fs::copy_file(HFM_FAKE_SERVER_EXECUTABLE, out.server, fs::copy_options::overwrite_existing);
  return out;
}

// True while `pid` runs: a zombie waiting for its parent counts as ended.
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// The pid a fake server wrote into server-run.txt of its data folder; 0 before it did.
inline pid_t fake_server_pid(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "server-run.txt");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("pid=", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(4)));
  return 0;
}

}  // namespace hfm::testing
