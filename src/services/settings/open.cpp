/*
 * Hands the data folder or a web address to the desktop, each only after its own check has
 * succeeded.
 */
#include <system_error>

#include "foundation/fs/error_text.hpp"
#include "foundation/platform/opener.hpp"
#include "foundation/url/guards.hpp"
#include "services/settings/settings.hpp"

namespace hfm::settings {

Status open_data_folder(const std::filesystem::path& config_dir) {
  HFM_TRY(ResolvedDataPath resolved, resolve_data_path(config_dir));
  std::error_code ec;
  // Missing parents are created too, and a folder that already exists is no error.
  std::filesystem::create_directories(resolved.data_dir, ec);
  if (ec) return err("Failed to create Data directory: " + hfm::fs::error_text(ec));
  auto opened = platform::open_folder(resolved.data_dir);
  if (!opened.ok()) return err("Failed to open Data folder: " + opened.error());
  return {};
}

Status open_external_url(std::string_view url) {
  HFM_TRY(url::Url parsed, url::validate_url(url));
  // Opens the parsed form, not the caller's text, so the handler receives exactly what was
  // validated.
  auto opened = platform::open_uri(parsed.href());
  if (!opened.ok()) return err("Failed to open URL: " + opened.error());
  return {};
}

}  // namespace hfm::settings
