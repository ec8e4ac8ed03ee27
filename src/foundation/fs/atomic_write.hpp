#pragma once
// Replaces a file as a whole or not at all: the bytes go to a hidden temporary file
// ".{name}.{pid}.{16 hex}.tmp" beside the target, are synced, and the temporary file
// is renamed over the target. On any failure the temporary file is removed and the
// target keeps its old content (or stays absent).
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"

namespace hfm::fs {

// Messages: "Failed to create directory {}: {}", "Failed to create temp file {}: {}",
// "Failed to write temp file {}: {}", "Failed to sync temp file {}: {}",
// "Failed to finalize {}: {}".
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Streams the regular file `from` (never followed through a link) into `target` the
// same way, whatever its size. The write messages above, and
// "Failed to open {}: {}", "Failed to read {}: {}" for the source.
Status copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& target);

struct FileWrite {
  std::filesystem::path target;
  std::string_view bytes;
};

// Writes the files as write_file_atomically would, one after the other, but with far
// fewer waits for the disk: every temporary file is written first, they are synced
// together, then renamed over their targets in order, and each folder is synced once.
// A failure before the renames changes no target; a failed rename leaves the targets
// before it with their new content and the later ones untouched. No temporary file is
// left behind. The targets must be distinct. Same messages as write_file_atomically.
Status write_files_atomically(std::span<const FileWrite> files);

// A file written and synced under its temporary name beside `target`, not yet renamed.
struct StagedFile {
  std::filesystem::path temp;
  std::filesystem::path target;
};

// Fills the open temporary file `temp` through `fd`; returns the message of a failed
// step, empty on success.
using FillFile = std::function<std::string(int fd, const std::filesystem::path& temp)>;

struct StagedWrite {
  std::filesystem::path target;
  FillFile fill;  // called once per file, in order, one file at a time
};

// The first half of write_files_atomically: every temporary file is created, filled and
// synced, and no target is touched. On failure none of them is left.
Result<std::vector<StagedFile>> stage_files(std::span<const StagedWrite> writes);
// The second half: renames in order and syncs each folder once. A temporary file that is
// gone already counts as renamed, so a commit interrupted by a crash can be run again.
// A failed rename leaves the targets before it renamed and removes the later temporary
// files.
Status commit_staged_files(std::span<const StagedFile> files);
// Removes the temporary files; their targets stay as they were.
void discard_staged_files(std::span<const StagedFile> files);

// FillFile pieces: all of `bytes`; the regular file `from` (never through a link),
// streamed.
std::string fill_with_bytes(int fd, const std::filesystem::path& temp, std::string_view bytes);
std::string fill_with_copy(int fd, const std::filesystem::path& temp, const std::filesystem::path& from);

// The temporary file's name (without folder) for `target` and the given 16 hex digits;
// "file" stands in for a last component that is missing or not valid UTF-8.
std::string temp_file_name(const std::filesystem::path& target, std::string_view hex16);

}  // namespace hfm::fs
