#include "services/p2p/session.hpp"

#include <future>
#include <system_error>
#include <thread>

namespace hfm::p2p {

namespace {

// Clears the running flag and asks the accept loop to end.
void halt(P2pSession& room) {
  room.running->store(false);
  if (room.runtime.cancel_main) room.runtime.cancel_main();
}

// A detached task; the future is ready once the endpoint has closed.
std::future<void> close_in_background(P2pSession& room) {
  std::promise<void> closed;
  auto done = closed.get_future();
  if (!room.runtime.close_endpoint) {
    closed.set_value();
    return done;
  }
  try {
    std::thread([close = std::move(room.runtime.close_endpoint), closed = std::move(closed)]() mutable {
      close();
      closed.set_value();
    }).detach();
  } catch (const std::system_error&) {
    // Out of threads: the endpoint still closes when its last handle goes.
  }
  return done;
}

}  // namespace

std::string serialize_p2p_status(const P2pStatus& status) { return json::encode_compact(status); }

P2pStatus get_p2p_status(P2pSessionState& state) {
  std::lock_guard lock(state.slot_lock);
  if (!state.slot || !state.slot->running->load()) return P2pStatus{};
  const P2pSession& s = *state.slot;
  return P2pStatus{true, s.mode, s.room_code, s.local_address, s.peers->load()};
}

std::optional<P2pSession> take_p2p_session(P2pSessionState& state) {
  std::optional<P2pSession> room;
  {
    std::lock_guard lock(state.slot_lock);
    room.swap(state.slot);
  }
  if (room) halt(*room);
  return room;
}

P2pStatus stop_p2p(P2pSessionState& state) {
  if (auto room = take_p2p_session(state)) close_in_background(*room);
  return P2pStatus{};
}

void stop_p2p_within(P2pSessionState& state, std::chrono::milliseconds limit) {
  if (auto room = take_p2p_session(state)) (void)close_in_background(*room).wait_for(limit);
}

void stop_room_and_wait(P2pSessionState& state) {
  auto room = take_p2p_session(state);
  if (room && room->runtime.close_endpoint) room->runtime.close_endpoint();
}

void store_p2p_session(P2pSessionState& state, P2pSession session) {
  std::optional<P2pSession> displaced;
  {
    std::lock_guard lock(state.slot_lock);
    displaced.swap(state.slot);
    state.slot = std::move(session);
  }
  // A room filled in between is stopped like any other, so nothing keeps forwarding
  // for a room that is no longer recorded.
  if (displaced) {
    halt(*displaced);
    close_in_background(*displaced);
  }
}

}  // namespace hfm::p2p
