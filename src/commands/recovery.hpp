#pragma once
// Start-up recovery of changes that an earlier run left unfinished.
#include "commands/app_handle.hpp"

namespace hfm::commands {

// Finishes a profile switch or modpack import that a crash cut off (its journal in the
// configuration folder), before any command or the temporary-file sweep runs: the
// staged files it names are still needed. A failure is written to stderr; the journal
// then waits for the next start.
void finish_interrupted_changes(const AppHandle& handle);

}  // namespace hfm::commands
