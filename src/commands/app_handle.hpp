#pragma once
// What a command body may ask of the running application besides AppState: its
// folders, sending events to the page, and ending the application.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "foundation/core/result.hpp"

namespace hfm::commands {

class AppHandle {
 public:
  using EventFn = std::function<void(std::string_view event, std::string payload_json)>;
  using ExitFn = std::function<void(int code)>;

  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  AppState& state() { return *state_; }
  const std::shared_ptr<AppState>& shared_state() const { return state_; }

  // The application's configuration and cache folders (named by its identifier).
  // "Failed to resolve app config dir: {}" / "Failed to resolve app cache dir: {}".
  Result<std::filesystem::path> config_dir() const;
  Result<std::filesystem::path> cache_dir() const;

  // Sends an event to the page; dropped while no shell is attached. Any thread.
  void emit(std::string_view event, std::string payload_json) const;
  // Ends the application with `code` (the shell runs the exit hook first). Any thread.
  // False when no shell was attached to take the request.
  bool request_exit(int code) const;

  // Set by the shell that runs the application. detach() returns only once no event
  // or exit call is still running, so the shell may then be destroyed.
  void attach(EventFn events, ExitFn exit);
  void detach();

 private:
  std::shared_ptr<AppState> state_;
  // Shared while an event or exit call runs, exclusive to attach or detach.
  mutable std::shared_mutex mu_;
  EventFn events_;
  ExitFn exit_;
};

}  // namespace hfm::commands

namespace hfm::commands {

// Starts loading the mod database cache from `cache_dir` in the background; returns at
// once.
void start_moddb_cache_loader(std::shared_ptr<AppHandle> handle, std::filesystem::path cache_dir);

// Removes the temporary files of earlier runs (fs::remove_leftover_temp_files) from the
// configuration and cache folders and from Mods, ModsDisabled and ModConfig of the
// configured data folder. Returns how many went.
std::size_t sweep_leftover_temp_files(const std::filesystem::path& config_dir,
                                      const std::optional<std::filesystem::path>& cache_dir);
// The same in the background; returns at once.
void start_leftover_sweep(std::shared_ptr<AppHandle> handle);

// The start's look at earlier update attempts (self_update::tidy_staging) in the staging
// base; what it has to tell the player is kept for get_update_failure and returned.
std::optional<std::string> review_earlier_updates(AppState& state);

}  // namespace hfm::commands
