/*
 * Completes a cut-off profile change at start-up and lets the start go on whether or not that
 * succeeds.
 */
#include "commands/recovery.hpp"

#include <cstdio>

#include "services/profiles/profiles.hpp"

namespace hfm::commands {

void finish_interrupted_changes(const AppHandle& handle) {
  auto config_dir = handle.config_dir();
  // Without a config directory there is nowhere to look for a journal.
  if (!config_dir.ok()) return;
  if (Status st = profiles::finish_interrupted_profile_change(config_dir.value()); !st.ok()) {
    std::fprintf(stderr, "Failed to finish an interrupted profile change: %s\n", st.error().c_str());
  }
}

}  // namespace hfm::commands
