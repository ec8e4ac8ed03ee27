#pragma once
// Test-only fault injection for archive moves (compiled with HFM_TEST_SEAMS).
namespace hfm::local_mods::seams {

struct MoveFaults {
  int rename_errno = 0;       // the direct rename fails with this errno (as across devices)
  long copy_fail_after = -1;  // the copy fails with EIO once this many bytes are written
  int remove_errno = 0;       // removing the source after a copy fails with this errno
};

// Not thread-safe; reset with set_move_faults({}).
void set_move_faults(MoveFaults faults);

}  // namespace hfm::local_mods::seams
