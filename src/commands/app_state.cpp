#include "commands/app_state.hpp"

#include "services/p2p/session.hpp"

namespace hfm::commands {

std::unique_ptr<AppState> new_app_state() {
  auto state = std::make_unique<AppState>();
  // Room for every line up front, so that adding a line never grows the ring.
  state->server.log->lines.reserve(ServerManager::kLogCapacity);
  return state;
}

void stop_services_at_exit(AppState& state) {
  // The room first, then the dedicated server; both steps drop their errors. The room's
  // endpoint closes in the background: the exit does not wait for it.
  (void)p2p::stop_p2p(state.p2p);
}

}  // namespace hfm::commands
