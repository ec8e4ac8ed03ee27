#pragma once
// Removal of the archive that a finished download replaces (private to the folder).
#include <filesystem>
#include <string_view>

namespace hfm::downloader {

// Deletes `folder`/`name` when it passes the path guard and exists, unless it is the
// same file as `installed` (another spelling of the new archive's name, as on a
// case-insensitive volume). Every error is ignored: the new archive is already in place.
void remove_replaced_archive(const std::filesystem::path& folder, std::string_view name,
                             const std::filesystem::path& installed);

}  // namespace hfm::downloader
