#pragma once
// The one managed state that command bodies share. Built once at start-up and never
// replaced; every mutable part sits behind the lock named beside it.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "services/moddb/moddb.hpp"
#include "services/p2p/session.hpp"

namespace hfm::commands {

// The mod database part: the shared HTTP client, the cache and its file path with
// their locks (defined by the mod database service).
using ModDbState = moddb::ModDbState;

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

// The active peer-to-peer room (defined by the room service).
using P2pSessionState = p2p::P2pSessionState;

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
