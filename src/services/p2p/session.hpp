#pragma once
// The one room of the application: its slot, its record, the status the page polls and
// how a room is stopped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/json/json.hpp"

namespace hfm::p2p {

struct P2pStatus {
  bool active = false;
  std::string mode = "idle";
  std::optional<std::string> room_code;
  std::optional<std::string> local_address;
  std::uint64_t connected_peers = 0;

  bool operator==(const P2pStatus&) const = default;
};
inline auto json_record(json::Tag<P2pStatus>) {
  using namespace hfm::json;
  return record<P2pStatus>("P2pStatus", field("active", &P2pStatus::active), field("mode", &P2pStatus::mode),
                           field("roomCode", &P2pStatus::room_code),
                           field("localAddress", &P2pStatus::local_address),
                           field("connectedPeers", &P2pStatus::connected_peers));
}
// The compact JSON text; absent strings as null.
std::string serialize_p2p_status(const P2pStatus& status);

// What the room record holds of the room's running parts. Both may be empty.
struct RoomRuntime {
  // Asks the accept loop to end; returns at once.
  std::function<void()> cancel_main;
  // Closes the room's endpoint and returns once it has closed (bounded by the endpoint).
  std::function<void()> close_endpoint;
};

struct P2pSession {
  std::string mode;  // "host" or "client"
  std::optional<std::string> room_code;
  std::optional<std::string> local_address;
  // Shared with the tunnel tasks.
  std::shared_ptr<std::atomic<std::uint64_t>> peers = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  RoomRuntime runtime;
};

struct P2pSessionState {
  // Held only to move a room in or out or to copy its fields, never across a wait.
  std::mutex slot_lock;
  std::optional<P2pSession> slot;
  // Guards no data: held by a start or join for its whole run so they never overlap.
  std::mutex operation_lock;
};

// Never waits, never fails.
P2pStatus get_p2p_status(P2pSessionState& state);
// Takes the room out (running flag cleared, accept loop asked to end) and closes its
// endpoint in the background. Always the idle status.
P2pStatus stop_p2p(P2pSessionState& state);
// stop_p2p, then waits up to `limit` for the endpoint's close, so that the peers hear of
// it before the process ends. For the application's exit.
void stop_p2p_within(P2pSessionState& state, std::chrono::milliseconds limit);
// Takes the room out of the slot and asks its accept loop to end.
std::optional<P2pSession> take_p2p_session(P2pSessionState& state);
// Stops the current room and returns once its endpoint has closed.
void stop_room_and_wait(P2pSessionState& state);
// Stores a new room; one the slot still held is stopped and its endpoint closed in the
// background.
void store_p2p_session(P2pSessionState& state, P2pSession session);

}  // namespace hfm::p2p
