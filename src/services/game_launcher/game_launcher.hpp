#pragma once
// Starts the game, optionally joined to a server, and remembers the one game process
// it started. The game is never stopped by us: closing the manager leaves it running.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"
#include "foundation/process/process.hpp"

namespace hfm::game_launcher {

struct GameStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;

  bool operator==(const GameStatus&) const = default;
};

inline auto json_record(json::Tag<GameStatus>) {
  using json::field;
  return json::record<GameStatus>("GameStatus", field("running", &GameStatus::running),
                                  field("pid", &GameStatus::pid));
}

// The launched game, if any. The mutex is held across the spawn, so two launches
// cannot both start a game.
struct GameLauncher {
  std::mutex lock;
  std::unique_ptr<process::Child> process;
  // Replaceable by tests; outlives the launcher.
  const process::Spawner* spawner = &process::system_spawner();
};

// Splits launch arguments at Unicode white space outside double quotes; quotes toggle
// and are dropped, there are no escapes, empty tokens are skipped.
std::vector<std::string> tokenize_launch_args(std::string_view text);

// DOTNET_GCHeapHardLimit for a memory limit in MiB: lower-case hex of the bytes.
// Nothing for no limit or 0 (the variable is then left as it is in our environment).
std::optional<std::string> heap_limit_value(std::optional<std::uint32_t> max_ram_mb);

struct LaunchRequest {
  std::string exe_path;
  std::optional<std::string> data_path;
  std::optional<std::string> launch_args;
  std::optional<std::uint32_t> max_ram_mb;
  std::optional<std::string> connect;  // a checked server address
};

// The running game's status when one runs (nothing new is started); otherwise starts
// the game with the executable's folder as working folder. The executable guard's
// messages, "Failed to launch Hollowfen: {}".
Result<GameStatus> launch_game_process(GameLauncher& launcher, const LaunchRequest& request);

// Never fails: an ended game is dropped from the slot.
GameStatus get_game_status(GameLauncher& launcher);

// The commands' choices from settings.json and the active profile.
// "Hollowfen.exe path is not configured. Please set it in Settings."
Result<GameStatus> launch_game(GameLauncher& launcher, const std::filesystem::path& config_dir);
// "Hollowfen executable path is not configured", the server address messages.
Result<GameStatus> join_server(GameLauncher& launcher, const std::filesystem::path& config_dir,
                               std::string_view address);

}  // namespace hfm::game_launcher
