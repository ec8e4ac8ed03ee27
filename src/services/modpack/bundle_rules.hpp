#pragma once
// Private to the modpack service: what every reader of a bundle agrees on.
#include <string_view>

#include "foundation/zip/reader.hpp"

namespace hfm::modpack {

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kConfigPrefix = "ModConfig/";

bool bundle_has_configs(const zip::Archive& archive);

}  // namespace hfm::modpack
