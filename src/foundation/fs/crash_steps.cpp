/*
 * Counts marked steps and kills the process with SIGKILL when the count reaches the armed step;
 * arming restarts the count at zero.
 */
#include "foundation/fs/crash_steps.hpp"

#ifdef HFM_TEST_SEAMS
#include <signal.h>

#include <atomic>

namespace hfm::fs::seams {
namespace {
std::atomic<int> g_kill_after{0};
std::atomic<int> g_done{0};
}  // namespace

void kill_after_step(int step) {
  g_done = 0;
  g_kill_after = step;
}

void step_done() {
  const int done = g_done.fetch_add(1) + 1;
  if (g_kill_after != 0 && done == g_kill_after) ::raise(SIGKILL);
}

}  // namespace hfm::fs::seams
#endif
