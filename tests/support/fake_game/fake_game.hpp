#pragma once
// Puts copies of the fake game ("Hollowfen") and fake dedicated server
// ("HollowfenServer") into a folder, as a game installation would hold them.
#include <filesystem>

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

}  // namespace hfm::testing
