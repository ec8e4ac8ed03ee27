#pragma once
// The one managed state that command bodies share. Built once at start-up and never
// replaced; every mutable part sits behind the lock named beside it.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <filesystem>
#include <vector>

namespace hfm::commands {

// The mod database part. The cache's maps, the HTTP client and the cache loader are
// filled in by the mod database service.
struct ModDbState {
  struct DiskCache {};  // lists, details, filters, release_modinfo

  // Guards `cache`; may be held across waits.
  std::shared_mutex cache_lock;
  DiskCache cache;
  // Guards `cache_path`: moddb_cache.json in the cache folder, set by the cache loader.
  std::shared_mutex cache_path_lock;
  std::optional<std::filesystem::path> cache_path;
  // Guards no data: taken first by whatever stores the cache file or clears the cache.
  std::mutex persist_lock;
};

// The launched game process, if any.
struct GameLauncher {
  struct GameProcess {};

  std::mutex lock;
  std::optional<GameProcess> process;
};

// The dedicated server: its console log ring and its process slot.
struct ServerManager {
  struct ServerLogLine {};
  struct RunningServer {};
  static constexpr std::size_t kLogCapacity = 400;

  // Shared with the server's output-reader threads.
  struct LogRing {
    std::mutex lock;
    std::vector<ServerLogLine> lines;  // capacity reserved in full at start
  };

  std::shared_ptr<LogRing> log = std::make_shared<LogRing>();
  std::mutex process_lock;
  std::optional<RunningServer> process;
};

// The active peer-to-peer room.
struct P2pSessionState {
  struct P2pSession {};

  std::mutex session_lock;
  std::optional<P2pSession> session;
  // Guards no data: held while a room is being set up.
  std::mutex start_lock;
};

struct AppState {
  ModDbState moddb;
  GameLauncher game;
  ServerManager server;
  P2pSessionState p2p;
};

// Builds the state in the start-up order: mod database, game slot, server, room.
std::unique_ptr<AppState> new_app_state();

// What the exit hook does with the state: stop the room, then the dedicated server.
// Errors of either step are dropped.
void stop_services_at_exit(AppState& state);

}  // namespace hfm::commands
