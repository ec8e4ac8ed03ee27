#pragma once
// Host names of the outside services the program talks to.
#include <string_view>

namespace hfm::url::hosts {

// The game's web domain; its sub-domains serve the mod database and its files.
inline constexpr std::string_view kGameDomain = "hollowfen.net";
inline constexpr std::string_view kModDbApiHost = "mods.hollowfen.net";
inline constexpr std::string_view kModDbApiBase = "https://mods.hollowfen.net/api";
inline constexpr std::string_view kModDbFileHost = "cdn.hollowfen.net";

// The release site and the hosts its downloads are served from.
inline constexpr std::string_view kReleaseWebHost = "github.com";
inline constexpr std::string_view kReleaseApiHost = "api.github.com";
inline constexpr std::string_view kReleaseAssetHost = "objects.githubusercontent.com";
inline constexpr std::string_view kReleaseAssetHost2 = "release-assets.githubusercontent.com";
// The repository the program updates itself from (owner/repo).
inline constexpr std::string_view kReleaseRepository = "hollowfen/hollowfen-mod-manager";

}  // namespace hfm::url::hosts
