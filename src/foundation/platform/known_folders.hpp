#pragma once
// The per-user folders of the desktop (XDG base directories), and the application's
// own folders inside them, named by the application identifier.
#include <filesystem>
#include <string_view>

#include "foundation/core/result.hpp"

namespace hfm::platform {

inline constexpr std::string_view kAppIdentifier = "com.hollowfen.modmanager";

// $XDG_CONFIG_HOME, else ~/.config: where roaming per-user application data lives.
Result<std::filesystem::path> roaming_app_data_dir();
// $XDG_DATA_HOME, else ~/.local/share: machine-local per-user application data.
Result<std::filesystem::path> local_app_data_dir();
// $XDG_CACHE_HOME, else ~/.cache.
Result<std::filesystem::path> user_cache_dir();

// The application's folders: the base folder above joined with the identifier.
Result<std::filesystem::path> app_config_dir();
Result<std::filesystem::path> app_cache_dir();
Result<std::filesystem::path> app_local_data_dir();

}  // namespace hfm::platform
