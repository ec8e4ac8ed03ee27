#pragma once
// Temporary files that this program leaves beside their targets while it writes:
// ".{name}.{pid}.{16 hex}.tmp" (atomic writes, copies across file systems) and
// ".{name}.{pid}.{16 hex}.part" (downloads). A crash leaves them behind.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace hfm::fs {

// The process id that a name of those patterns carries; nothing for any other name.
std::optional<long> temp_file_owner(std::string_view name);

// Whether a process of that id exists (ours or another user's).
bool process_running(long pid);

// Removes the regular files of `folder` named by those patterns whose process is no
// longer running (never this process's own), descending `depth` folder levels without
// following links. Returns how many were removed; unreadable folders are passed over.
std::size_t remove_leftover_temp_files(const std::filesystem::path& folder, int depth = 0);

}  // namespace hfm::fs
