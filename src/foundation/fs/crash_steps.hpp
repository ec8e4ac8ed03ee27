#pragma once
// Test-only (HFM_TEST_SEAMS): a change made of several steps marks each step once it is
// on disk, and a test has the process killed right after a chosen one, as a crash or a
// kill -9 would end it there. Without the seams the marks compile to nothing.
#ifdef HFM_TEST_SEAMS
namespace hfm::fs::seams {

// SIGKILL right after the `step`-th marked step from now (counted from 1); 0: never.
void kill_after_step(int step);
void step_done();

}  // namespace hfm::fs::seams
#define HFM_STEP_DONE() ::hfm::fs::seams::step_done()
#else
#define HFM_STEP_DONE() ((void)0)
#endif
