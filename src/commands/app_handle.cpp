#include "commands/app_handle.hpp"

#include "foundation/platform/known_folders.hpp"
#include "services/settings/settings.hpp"

namespace hfm::commands {

Result<std::filesystem::path> AppHandle::config_dir() const { return settings::load_app_settings(); }

Result<std::filesystem::path> AppHandle::cache_dir() const {
  auto dir = platform::app_cache_dir();
  if (!dir.ok()) return err("Failed to resolve app cache dir: " + dir.error());
  return dir;
}

// The shell's functions are called under the shared lock: a shell that has detached is
// never reached afterwards by a call that was already on its way.
void AppHandle::emit(std::string_view event, std::string payload_json) const {
  std::shared_lock lock(mu_);
  if (events_) events_(event, std::move(payload_json));
}

bool AppHandle::request_exit(int code) const {
  std::shared_lock lock(mu_);
  if (!exit_) return false;
  exit_(code);
  return true;
}

void AppHandle::attach(EventFn events, ExitFn exit) {
  std::lock_guard lock(mu_);
  events_ = std::move(events);
  exit_ = std::move(exit);
}

void AppHandle::detach() {
  std::lock_guard lock(mu_);
  events_ = nullptr;
  exit_ = nullptr;
}

}  // namespace hfm::commands
