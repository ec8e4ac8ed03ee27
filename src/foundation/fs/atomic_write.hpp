#pragma once
// Replaces a file as a whole or not at all: the bytes go to a hidden temporary file
// ".{name}.{pid}.{16 hex}.tmp" beside the target, are synced, and the temporary file
// is renamed over the target. On any failure the temporary file is removed and the
// target keeps its old content (or stays absent).
#include <filesystem>
#include <span>
#include <string_view>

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

// The temporary file's name (without folder) for `target` and the given 16 hex digits;
// "file" stands in for a last component that is missing or not valid UTF-8.
std::string temp_file_name(const std::filesystem::path& target, std::string_view hex16);

}  // namespace hfm::fs
