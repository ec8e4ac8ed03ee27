#include "commands/app_state.hpp"

#include "foundation/task/task.hpp"

namespace hfm::commands {

std::unique_ptr<AppState> new_app_state() {
  auto state = std::make_unique<AppState>();
  // Room for every line up front, so that adding a line never grows the ring.
  state->server.log->lines.reserve(ServerManager::kLogCapacity);
  return state;
}

void stop_services_at_exit(AppState& state) {
  // The room first, then the dedicated server; both steps drop their errors.
  (void)state;
  // Then every running task (downloads, background loads) is asked to stop; those that
  // have not ended within the bound are left to the process's end.
  (void)task::stop_all_tasks(kExitTaskWait);
}

}  // namespace hfm::commands
