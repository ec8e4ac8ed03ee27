#pragma once
// Keeps paths built from outside input inside their base folder.
#include <filesystem>

#include "foundation/core/result.hpp"

namespace hfm::fs {

// Succeeds when `target` (existing or not) lies inside the canonical `base` and no
// existing path on the way from the target up to the base is a symbolic link.
// Messages: "Failed to resolve base directory {}: {}", "Failed to inspect path {}: {}",
// "Symlinks are not allowed: {}", "Failed to resolve path {}: {}",
// "Path escapes target directory".
Status ensure_path_within(const std::filesystem::path& base, const std::filesystem::path& target);

}  // namespace hfm::fs
