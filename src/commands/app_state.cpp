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
  // endpoint closes in the background: the exit does not wait for it.
  (void)p2p::stop_p2p(state.p2p);
  (void)server::stop_server(state.server);
  // Then every running task (downloads, background loads) is asked to stop; those that
  // have not ended within the bound are left to the process's end. The server goes first:
  // its output readers end only once its pipes close.
  (void)task::stop_all_tasks(kExitTaskWait);
}

}  // namespace hfm::commands
