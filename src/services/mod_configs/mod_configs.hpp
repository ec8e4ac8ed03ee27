#pragma once
// The JSON configuration files of the ModConfig folder in the game's data folder:
// listing them with their content, and saving an edited one (the first earlier version
// kept beside it as "<name>.bak", a.json.bak for a.json). Paths follow the Windows rules on every platform.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"

namespace hfm::mod_configs {

struct ModConfigFile {
  std::string rel_path;  // relative to ModConfig, "/" separated
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::string content;

  bool operator==(const ModConfigFile&) const = default;
};

inline auto json_record(json::Tag<ModConfigFile>) {
  using json::field;
  using F = ModConfigFile;
  return json::record<F>("ModConfigFile", field("relPath", &F::rel_path), field("filename", &F::filename),
                         field("sizeBytes", &F::size_bytes), field("content", &F::content));
}

inline constexpr std::size_t kMaxListedFiles = 500;
inline constexpr int kMaxDepth = 8;

std::filesystem::path config_root(const std::filesystem::path& data_dir);

// Every *.json file (extension in any case, at most 2 MiB) under ModConfig, at most
// 8 folders deep and 500 files, links skipped, sorted by lower-cased relPath. No
// ModConfig folder gives an empty list. "Failed to read ModConfig directory {}: {}".
// With ConfigContent::Skip no file is opened: the sizes are the listed ones and
// every content is empty.
enum class ConfigContent { Read, Skip };
Result<std::vector<ModConfigFile>> list_config_files(const std::filesystem::path& data_dir,
                                                     ConfigContent content = ConfigContent::Read);
// One folder of the listing (recursive step).
Status walk_config_dir(const std::filesystem::path& root, const std::filesystem::path& dir, int depth,
                       std::vector<ModConfigFile>& out, ConfigContent content = ConfigContent::Read);

// Checks the path and the JSON, keeps the first backup, writes the pretty form
// atomically and returns what was written.
Result<ModConfigFile> save_config_file(const std::filesystem::path& data_dir, std::string_view rel_path,
                                       std::string_view content);

// The plain components of a relative configuration path by the rules of
// save_config_file ("/" and "\" separate; no root, drive, "..", reserved name; a .json
// file), or why it is refused.
Result<std::vector<std::string>> split_config_path(std::string_view rel_path);
// Copies the target's current bytes to "<name>.bak" unless that backup exists already,
// so the backup keeps the oldest content; fails when no backup can be made.
Status keep_first_backup(const std::filesystem::path& target);

// The commands' work: the data folder from settings.json in `config_dir`.
Result<std::vector<ModConfigFile>> list_mod_configs(const std::filesystem::path& config_dir);
Result<ModConfigFile> save_mod_config(const std::filesystem::path& config_dir, std::string_view rel_path,
                                      std::string_view content);
// Creates ModConfig when missing and shows it in the file manager.
// "Failed to create ModConfig directory: {}", "Failed to open ModConfig folder: {}".
Status open_mod_configs_folder(const std::filesystem::path& config_dir);

}  // namespace hfm::mod_configs
