#pragma once
// Private to mod_configs: how a relative configuration path from the page is read.
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"

namespace hfm::mod_configs::detail {

// True when the name's extension (after its last '.', unless that '.' starts the
// name) is "json" in any ASCII case.
bool has_json_extension(std::string_view name);

// The plain components of `rel_path` after trimming, by the Windows rules: "/" and "\"
// separate, "C:x" is a drive without a root, "C:/x" and "\\server\share" are absolute.
// "Config path cannot be empty", "Invalid UTF-8 in config path",
// "Config path must be relative", "Invalid config path",
// "Config path uses a reserved system name", "Config file must have a .json extension".
Result<std::vector<std::string>> parse_config_path(std::string_view rel_path);

}  // namespace hfm::mod_configs::detail
