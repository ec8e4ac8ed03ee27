// A downloaded release: the bytes as a SHA256SUMS list and as the release record (JSON).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json/json.hpp"
#include "services/self_update/self_update.hpp"

namespace su = hfm::self_update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The exact name, the same name in other letter case, and an empty one, each looked up in the
  // same list.
  for (std::string_view asset : {"hfm-linux-x64.zip", "HFM-Linux-X64.ZIP", ""}) {
    auto listed = su::find_asset_checksum(text, asset);
    (void)su::expected_sha256(std::nullopt, listed);
  }
  auto value = hfm::json::json_value_from_str(text);
  if (!value.ok()) return 0;
  // Both platforms' rules read the same document, so each input exercises either choice of assets.
  for (const su::AssetRules* rules : {&su::kLinuxAssets, &su::kWindowsAssets}) {
    su::LatestRelease release = su::read_release(value.value(), "hollowfen/mod-manager", *rules);
    (void)su::is_newer_release(release.latest_version, "1.2.5");
  }
  // Elements are passed on whatever their JSON type; only a missing or non-array "assets" skips
  // the loop.
  if (const auto* assets = value.value().find("assets"); assets && assets->is_array()) {
    for (const auto& asset : assets->get_array()) (void)su::parse_asset_digest(asset);
  }
  return 0;
}
