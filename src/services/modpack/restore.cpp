// Configuration files from a bundle into ModConfig. Every entry comes from another
// player: it is tested before anything is read, the amounts are capped, and the
// content is re-written as formatted JSON.
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/zip/reader.hpp"
#include "services/mod_configs/mod_configs.hpp"
#include "services/modpack/bundle_rules.hpp"
#include "services/modpack/modpack.hpp"

namespace hfm::modpack {
namespace stdfs = std::filesystem;

namespace {

// The parts of the entry's path below ModConfig, or nothing when it is not a plain
// relative path to a .json file. "/" and "\" both separate, on every platform, so an
// entry means the same file wherever the bundle is opened.
std::optional<std::vector<std::string>> config_parts(const zip::Entry& entry) {
  const std::string& name = entry.name;
  if (name.empty() || name.back() == '/' || name.back() == '\\') return std::nullopt;
  if (entry.external_attributes != 0) {
    if (auto mode = entry.unix_mode(); mode && zip::mode_is_symlink(*mode)) return std::nullopt;
  }
  if (name.size() <= kConfigPrefix.size() || !name.starts_with(kConfigPrefix)) return std::nullopt;
  const std::string_view rel = std::string_view(name).substr(kConfigPrefix.size());
  // The path rules trim; a name that trimming would change is not taken at all.
  if (unicode::trim(rel).size() != rel.size()) return std::nullopt;
  auto parts = mod_configs::split_config_path(rel);
  if (!parts.ok()) return std::nullopt;
  for (const auto& part : parts.value()) {
    if (part == ".") return std::nullopt;
  }
  return std::move(parts).value();
}

// An entry that passed every check, and the file it is written to.
struct AcceptedConfig {
  std::size_t index = 0;
  stdfs::path target;
};

Result<std::string> entry_bytes(const zip::Archive& archive, std::size_t index) {
  auto reader = archive.open_entry(index);
  if (!reader.ok()) return err("Failed to read zip entry: " + reader.error());
  return zip::read_zip_entry_limited(reader.value(), kMaxBundledConfigBytes, "Bundled config");
}

// The formatted text of a configuration file. The size limits hold for what is written
// too: a small text of deep nesting grows a hundredfold once indented.
Result<std::string> formatted_config(std::string_view bytes, std::string_view rel) {
  auto doc = json::json_value_from_str(bytes);
  if (!doc.ok()) return err("Bundled config '" + std::string(rel) + "' is not valid JSON: " + doc.error());
  auto pretty = json::to_pretty_within(doc.value(), kMaxBundledConfigBytes);
  if (!pretty) {
    return err("Bundled config '" + std::string(rel) + "' exceeds maximum allowed size (" +
               std::to_string(kMaxBundledConfigBytes) + " bytes) once formatted");
  }
  return std::move(*pretty);
}

std::string rel_path_of(const zip::Entry& entry) { return entry.name.substr(kConfigPrefix.size()); }

// Every entry is checked, in archive order, before anything is written; the formatted
// texts are dropped once measured, so at most one is held at a time.
Status check_entries(const zip::Archive& archive, const stdfs::path& root,
                     std::vector<AcceptedConfig>& accepted) {
  ConfigBudget budget;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    const zip::Entry& entry = archive.entry(i);
    const auto parts = config_parts(entry);
    if (!parts) continue;
    HFM_TRY_STATUS(budget.room_for_one_more());
    HFM_TRY(std::string bytes, entry_bytes(archive, i));
    HFM_TRY_STATUS(budget.add(bytes, rel_path_of(entry)));

    stdfs::path target = root;
    for (const auto& part : *parts) target /= part;
    HFM_TRY_STATUS(fs::ensure_path_within(root, target));
    accepted.push_back({i, std::move(target)});
  }
  return {};
}

bool exists_no_follow(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

// Of two entries for one file only the later is written, so the backup keeps what the
// file held before the restore. The first backup of a replaced file is staged with it.
Result<std::vector<fs::StagedFile>> stage_accepted(const zip::Archive& archive, const stdfs::path& root,
                                                   const std::vector<AcceptedConfig>& accepted) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < accepted.size(); ++i) last[accepted[i].target.native()] = i;
  std::error_code ec;
  std::unordered_set<std::string> made_folders;
  std::vector<fs::StagedWrite> writes;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    const AcceptedConfig& config = accepted[i];
    if (last[config.target.native()] != i) continue;
    // A folder made for an earlier entry exists: the check above covered it as it is now.
    if (made_folders.insert(config.target.parent_path().native()).second) {
      stdfs::create_directories(config.target.parent_path(), ec);
      if (ec) return err("Failed to create config subdirectory: " + fs::error_text(ec));
      // The folders may have changed while they were made.
      HFM_TRY_STATUS(fs::ensure_path_within(root, config.target));
    }
    stdfs::path backup = config.target;
    backup += ".bak";
    if (exists_no_follow(config.target) && !exists_no_follow(backup)) {
      writes.push_back({backup, [from = config.target](int fd, const stdfs::path& temp) {
                          std::string failure = fs::fill_with_copy(fd, temp, from);
                          return failure.empty() ? failure : "Failed to back up config file: " + failure;
                        }});
    }
    writes.push_back({config.target, [&archive, &config](int fd, const stdfs::path& temp) {
                        auto bytes = entry_bytes(archive, config.index);
                        if (!bytes.ok()) return bytes.error();
                        auto pretty =
                            formatted_config(bytes.value(), rel_path_of(archive.entry(config.index)));
                        if (!pretty.ok()) return pretty.error();
                        return fs::fill_with_bytes(fd, temp, pretty.value());
                      }});
  }
  return fs::stage_files(writes);
}

}  // namespace

Status ConfigBudget::room_for_one_more() const {
  if (files_ < kMaxBundledConfigs) return {};
  return err("Modpack exceeds maximum allowed bundled config files (" + std::to_string(kMaxBundledConfigs) +
             ")");
}

Result<std::string> ConfigBudget::add(std::string_view bytes, std::string_view rel_path) {
  HFM_TRY_STATUS(room_for_one_more());
  const std::string total_message =
      "Bundled configs exceed maximum total size (" + std::to_string(kMaxBundledConfigsTotal) + " bytes)";
  raw_total_ += bytes.size();
  if (raw_total_ > kMaxBundledConfigsTotal) return err(total_message);
  HFM_TRY(std::string pretty, formatted_config(bytes, rel_path));
  formatted_total_ += pretty.size();
  if (formatted_total_ > kMaxBundledConfigsTotal) return err(total_message);
  ++files_;
  return pretty;
}

Result<StagedConfigs> stage_bundled_configs(std::string_view bundle_bytes, const stdfs::path& data_dir) {
  auto opened = zip::Archive::open_memory(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bundle_bytes.data()), bundle_bytes.size()));
  if (!opened.ok()) return err("Invalid zip: " + opened.error());
  const zip::Archive& archive = opened.value();

  const stdfs::path root = mod_configs::config_root(data_dir);
  std::error_code ec;
  stdfs::create_directories(root, ec);
  if (ec) return err("Failed to create ModConfig directory: " + fs::error_text(ec));

  std::vector<AcceptedConfig> accepted;
  HFM_TRY_STATUS(check_entries(archive, root, accepted));
  HFM_TRY(std::vector<fs::StagedFile> files, stage_accepted(archive, root, accepted));
  return StagedConfigs{static_cast<std::uint64_t>(accepted.size()), std::move(files)};
}

Result<std::uint64_t> restore_bundled_configs(std::string_view bundle_bytes, const stdfs::path& data_dir) {
  HFM_TRY(StagedConfigs staged, stage_bundled_configs(bundle_bytes, data_dir));
  HFM_TRY_STATUS(fs::commit_staged_files(staged.files));
  return staged.count;
}

}  // namespace hfm::modpack
