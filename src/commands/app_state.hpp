#pragma once
// The one managed state that command bodies share. Built once at start-up and never
// replaced; every mutable part sits behind the lock named beside it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "services/game_launcher/game_launcher.hpp"
#include "services/moddb/moddb.hpp"
#include "services/p2p/session.hpp"
#include "services/self_update/self_update.hpp"
#include "services/server/server.hpp"

namespace hfm::commands {

// The mod database part: the shared HTTP client, the cache and its file path with
// their locks (defined by the mod database service).
using ModDbState = moddb::ModDbState;

// The launched game process (defined by the game launcher).
using GameLauncher = game_launcher::GameLauncher;
// The dedicated server: its console log ring and its process slot (defined by the
// server service).
using ServerManager = server::ServerManager;

// The active peer-to-peer room (defined by the room service).
using P2pSessionState = p2p::P2pSessionState;

// The application's own update: set by the shell before it serves the page (how to start
// again, what the start found of an earlier update), then read by the commands.
struct SelfUpdateState {
  std::atomic<bool> installing{false};  // an install_app_update runs or has handed over
  std::mutex mu;
  self_update::RestartAs restart;              // guarded by mu
  std::optional<std::string> earlier_failure;  // guarded by mu
};

struct AppState {
  ModDbState moddb;
  GameLauncher game;
  ServerManager server;
  P2pSessionState p2p;
  SelfUpdateState self_update;
};

// Builds the state in the start-up order: mod database, game slot, server, room.
std::unique_ptr<AppState> new_app_state();

// How long the exit hook waits for the room's close, and for the running tasks once it
// asked them to stop.
inline constexpr std::chrono::milliseconds kExitTaskWait{5000};

// What the exit hook does with the state: stop the room (waiting at most kExitTaskWait
// for its close), then the dedicated server, then every running task (waiting at most
// kExitTaskWait). Errors are dropped.
void stop_services_at_exit(AppState& state);

}  // namespace hfm::commands
