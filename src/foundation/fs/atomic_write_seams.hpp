#pragma once
// Test-only fault injection for the atomic writer (compiled with HFM_TEST_SEAMS).
#include <optional>
#include <string>

namespace hfm::fs::seams {

struct AtomicWriteFaults {
  std::optional<std::string> random_hex;  // fixed 16 digits instead of random ones
  int write_errno = 0;                    // fail the write step with this errno
  int sync_errno = 0;                     // fail the sync step with this errno
  int rename_errno = 0;                   // fail the rename step with this errno
  int passes = 0;                         // calls of a failing step that succeed first
};

// Not thread-safe; reset with set_atomic_write_faults({}).
void set_atomic_write_faults(AtomicWriteFaults faults);

}  // namespace hfm::fs::seams
