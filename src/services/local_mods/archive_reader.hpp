#pragma once
// Private to the folder (and its tests and benchmark): one archive into its listed record.
#include <filesystem>
#include <string>

#include "foundation/zip/io.hpp"
#include "services/local_mods/local_mods.hpp"

namespace hfm::local_mods::detail {

// Opens the archive once and reads its end records, its central directory and only the
// entries tried as modinfo.json or modicon.png. `stats`, when given, receives what was read.
LocalMod read_mod_archive(const std::filesystem::path& path, std::string filename, bool enabled,
                          zip::ReadStats* stats = nullptr);

}  // namespace hfm::local_mods::detail
