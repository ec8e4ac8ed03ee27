#pragma once
// Test-only hook of the log reader (compiled with HFM_TEST_SEAMS).
#include <functional>

namespace hfm::game_logs::seams {

// Runs just before a log is opened, after its path was checked: a test changes what the
// name stands for there. Not thread-safe; reset with an empty function.
void set_before_log_open(std::function<void()> hook);

}  // namespace hfm::game_logs::seams
