#include <cstdio>
#include <cstdlib>

#include "commands/app_handle.hpp"
#include "commands/register.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::commands {

namespace {

// Clears the busy mark unless the hand-over started (the application then ends with it).
struct InstallingMark {
  std::atomic<bool>& flag;
  bool handed_over = false;
  ~InstallingMark() {
    if (!handed_over) flag = false;
  }
};

}  // namespace

std::optional<std::string> review_earlier_updates(AppState& state) {
  auto base = self_update::staging_base();
  if (!base.ok()) return std::nullopt;
  auto failure = self_update::tidy_staging(base.value(), self_update::kCurrentVersion);
  std::lock_guard lock(state.self_update.mu);
  state.self_update.earlier_failure = failure;
  return failure;
}

void register_self_update_commands(CommandTable& t) {
  t.add_async("check_app_update",
              [](Call&) -> Result<self_update::AppUpdateInfo> { return self_update::check_app_update(); });
  t.add_async("install_app_update", [](Call& c) -> Status {
    HFM_TRY(std::optional<std::string> expected, c.arg<std::optional<std::string>>("expectedVersion"));
    SelfUpdateState& update = c.state().self_update;
    // A second hand-over would start a second application beside the first.
    if (update.installing.exchange(true)) return err("An application update is already being installed");
    InstallingMark mark{update.installing};
    HFM_TRY(auto base, self_update::staging_base());
    HFM_TRY(auto self, self_update::current_process());
    {
      std::lock_guard lock(update.mu);
      self.restart = update.restart;
    }
    HFM_TRY_STATUS(self_update::install_update(base, expected, self));
    mark.handed_over = true;
    // The exit goes through the shell's event loop so the exit hook runs; with no shell
    // to take it, the same clean-up runs here and the process ends at once.
    if (!c.handle().request_exit(0)) {
      stop_services_at_exit(c.state());
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return {};
  });
  // What this start found of an update that failed after the application had ended.
  t.add_sync("get_update_failure", [](Call& c) -> Result<std::optional<std::string>> {
    SelfUpdateState& update = c.state().self_update;
    std::lock_guard lock(update.mu);
    return update.earlier_failure;
  });
}

}  // namespace hfm::commands
