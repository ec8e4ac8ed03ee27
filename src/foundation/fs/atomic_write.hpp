#pragma once
// Replaces a file as a whole or not at all: the bytes go to a hidden temporary file
// ".{name}.{pid}.{16 hex}.tmp" beside the target, are synced, and the temporary file
// is renamed over the target. On any failure the temporary file is removed and the
// target keeps its old content (or stays absent).
#include <filesystem>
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

// The temporary file's name (without folder) for `target` and the given 16 hex digits;
// "file" stands in for a last component that is missing or not valid UTF-8.
std::string temp_file_name(const std::filesystem::path& target, std::string_view hex16);

}  // namespace hfm::fs
