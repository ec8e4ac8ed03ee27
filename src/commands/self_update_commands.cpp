#include <cstdio>
#include <cstdlib>

#include "commands/register.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::commands {

void register_self_update_commands(CommandTable& t) {
  t.add_async("check_app_update",
              [](Call&) -> Result<self_update::AppUpdateInfo> { return self_update::check_app_update(); });
  t.add_async("install_app_update", [](Call& c) -> Status {
    HFM_TRY(std::optional<std::string> expected, c.arg<std::optional<std::string>>("expectedVersion"));
    HFM_TRY(auto base, self_update::staging_base());
    HFM_TRY(auto self, self_update::current_process());
    HFM_TRY_STATUS(self_update::install_update(base, expected, self));
    // The exit goes through the shell's event loop so the exit hook runs; with no shell
    // to take it, the same clean-up runs here and the process ends at once.
    if (!c.handle().request_exit(0)) {
      stop_services_at_exit(c.state());
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return {};
  });
}

}  // namespace hfm::commands
