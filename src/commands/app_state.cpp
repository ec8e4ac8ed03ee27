#include "commands/app_state.hpp"

#include "foundation/task/task.hpp"
#include "services/p2p/session.hpp"

namespace hfm::commands {

std::unique_ptr<AppState> new_app_state() {
  // The server's console is a pipe: writing to a server that has exited must fail
  // with an error, not end the application.
  process::ignore_sigpipe();
  return std::make_unique<AppState>();
}

void stop_services_at_exit(AppState& state) {
  // The room first, then the dedicated server; both steps drop their errors. The room's
  // close is waited for (bounded): its peers then learn that the room ended rather than
  // waiting out the idle time-out.
  p2p::stop_p2p_within(state.p2p, kExitTaskWait);
  (void)server::stop_server(state.server);
  // Then every running task (downloads, background loads) is asked to stop; those that
  // have not ended within the bound are left to the process's end. The server goes first:
  // its output readers end only once its pipes close.
  (void)task::stop_all_tasks(kExitTaskWait);
}

}  // namespace hfm::commands
