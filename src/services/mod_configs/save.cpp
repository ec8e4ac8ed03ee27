#include <algorithm>
#include <cstdint>
#include <span>
#include <system_error>

#include "foundation/core/limits.hpp"
#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/platform/opener.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/mod_configs/config_path.hpp"
#include "services/mod_configs/mod_configs.hpp"
#include "services/settings/settings.hpp"

namespace hfm::mod_configs {
namespace fs = std::filesystem;

namespace {

Status create_config_root(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return err("Failed to create ModConfig directory: " + hfm::fs::error_text(ec));
  return {};
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

// Copies the target's current bytes to "<name>.bak" unless a backup exists already, so
// the backup keeps what stood there before this program first changed the file. The
// name keeps the target's own spelling: on a case-sensitive volume a.json and a.JSON
// each keep their own original. The copy is streamed, whatever the old file's size; a
// backup that cannot be made fails the save before the target is touched.
Status keep_first_backup(const fs::path& target) {
  if (!exists_no_follow(target)) return {};
  fs::path backup = target;
  backup += ".bak";
  if (exists_no_follow(backup)) return {};
  auto copied = hfm::fs::copy_file_atomically(target, backup);
  if (!copied.ok()) return err("Failed to back up config file: " + copied.error());
  return {};
}

Result<ModConfigFile> save_config_file(const fs::path& data_dir, std::string_view rel_path,
                                       std::string_view content) {
  if (content.size() > limits::kModConfig) {
    return err(limits::exceeds_message("Config file", limits::kModConfig));
  }
  const fs::path root = config_root(data_dir);
  HFM_TRY_STATUS(create_config_root(root));

  HFM_TRY(std::vector<std::string> parts, detail::parse_config_path(rel_path));
  // Joined component by component: "\" separates here as it does on Windows.
  fs::path target = root;
  for (const auto& part : parts) target /= part;
  HFM_TRY_STATUS(hfm::fs::ensure_path_within(root, target));

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return err("Failed to create config directory: " + hfm::fs::error_text(ec));
  // The folders may have changed while they were made.
  HFM_TRY_STATUS(hfm::fs::ensure_path_within(root, target));

  auto doc = json::json_value_from_slice(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  if (!doc.ok()) return err("Invalid JSON syntax: " + doc.error());
  std::string pretty = json::to_pretty(doc.value());

  HFM_TRY_STATUS(keep_first_backup(target));
  HFM_TRY_STATUS(hfm::fs::write_file_atomically(target, pretty));

  ModConfigFile saved;
  saved.rel_path = std::string(rel_path);
  std::replace(saved.rel_path.begin(), saved.rel_path.end(), '\\', '/');
  const std::string name = target.filename().string();
  saved.filename = unicode::is_valid_utf8(name) ? name : saved.rel_path;
  saved.size_bytes = pretty.size();
  saved.content = std::move(pretty);
  return saved;
}

Result<ModConfigFile> save_mod_config(const fs::path& config_dir, std::string_view rel_path,
                                      std::string_view content) {
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  return save_config_file(resolved.data_dir, rel_path, content);
}

Status open_mod_configs_folder(const fs::path& config_dir) {
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  const fs::path root = config_root(resolved.data_dir);
  HFM_TRY_STATUS(create_config_root(root));
  auto opened = platform::open_folder(root);
  if (!opened.ok()) return err("Failed to open ModConfig folder: " + opened.error());
  return {};
}

}  // namespace hfm::mod_configs
