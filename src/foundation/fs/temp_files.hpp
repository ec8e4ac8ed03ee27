#pragma once
// Temporary files that this program leaves beside their targets while it writes:
// ".{name}.{pid}.{16 hex}.tmp" (atomic writes, copies across file systems) and
// ".{name}.{pid}.{16 hex}.part" (downloads). A crash leaves them behind.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace hfm::fs {

// The process id that a name of those patterns carries; nothing for any other name.
std::optional<long> temp_file_owner(std::string_view name);

// Whether a process of that id exists (ours or another user's).
bool process_running(long pid);

// Removes the regular files of `folder` named by those patterns whose process is no
// longer running (never this process's own), descending `depth` folder levels without
// following links. Returns how many were removed; unreadable folders are passed over.
std::size_t remove_leftover_temp_files(const std::filesystem::path& folder, int depth = 0);

// A folder that is not one of ours (an export's destination) where a write keeps its
// temporary file: listed in the file `list` while the write runs, so that the sweep
// after a crash looks there too. Best effort: a list that cannot be written only means
// that such a leftover stays.
// The list's name in the configuration folder.
inline constexpr std::string_view kWriteFolderList = "write-folders.lst";

class WriteFolderNote {
 public:
  WriteFolderNote(std::filesystem::path list, std::filesystem::path folder);
  ~WriteFolderNote();  // takes the folder off the list again
  WriteFolderNote(const WriteFolderNote&) = delete;
  WriteFolderNote& operator=(const WriteFolderNote&) = delete;

 private:
  std::filesystem::path list_, folder_;
};

// Sweeps each folder of `list` (depth 0) and then takes them off it, except the folders of
// writes still running in this process. Returns how many files went.
std::size_t sweep_noted_write_folders(const std::filesystem::path& list);

}  // namespace hfm::fs
