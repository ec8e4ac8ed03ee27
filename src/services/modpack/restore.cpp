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
#include "foundation/task/task.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/zip/reader.hpp"
#include "services/mod_configs/mod_configs.hpp"
#include "services/modpack/bundle_rules.hpp"
#include "services/modpack/modpack.hpp"

namespace hfm::modpack {
namespace stdfs = std::filesystem;

namespace {

// Backups made at once; each is a file of its own, synced on its own.
constexpr std::size_t kBackupWriters = 4;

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

struct PendingConfig {
  stdfs::path target;
  std::string pretty;
};

Status check_entries(const zip::Archive& archive, const stdfs::path& root,
                     std::vector<PendingConfig>& pending) {
  std::uint64_t total = 0;
  std::error_code ec;
  std::unordered_set<std::string> made_folders;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    const zip::Entry& entry = archive.entry(i);
    const auto parts = config_parts(entry);
    if (!parts) continue;
    if (pending.size() >= kMaxBundledConfigs) {
      return err("Modpack exceeds maximum allowed bundled config files (" +
                 std::to_string(kMaxBundledConfigs) + ")");
    }
    auto reader = archive.open_entry(i);
    if (!reader.ok()) return err("Failed to read zip entry: " + reader.error());
    HFM_TRY(std::string bytes,
            zip::read_zip_entry_limited(reader.value(), kMaxBundledConfigBytes, "Bundled config"));
    total += bytes.size();
    if (total > kMaxBundledConfigsTotal) {
      return err("Bundled configs exceed maximum total size (" + std::to_string(kMaxBundledConfigsTotal) +
                 " bytes)");
    }
    const std::string rel = entry.name.substr(kConfigPrefix.size());
    auto doc = json::json_value_from_str(bytes);
    if (!doc.ok()) return err("Bundled config '" + rel + "' is not valid JSON: " + doc.error());

    stdfs::path target = root;
    for (const auto& part : *parts) target /= part;
    HFM_TRY_STATUS(fs::ensure_path_within(root, target));
    // A folder made for an earlier entry exists: the check above covered it as it is now.
    if (made_folders.insert(target.parent_path().native()).second) {
      stdfs::create_directories(target.parent_path(), ec);
      if (ec) return err("Failed to create config subdirectory: " + fs::error_text(ec));
      // The folders may have changed while they were made.
      HFM_TRY_STATUS(fs::ensure_path_within(root, target));
    }
    pending.push_back({std::move(target), json::to_pretty(doc.value())});
  }
  return {};
}

// Each file is written atomically, all of them synced together. Of two entries for one
// file only the later is written, so the backup keeps what the file held before the
// restore. A file whose backup fails is not written; the others still are.
Status write_configs(const std::vector<PendingConfig>& pending) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < pending.size(); ++i) last[pending[i].target.native()] = i;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (last[pending[i].target.native()] == i) order.push_back(i);
  }
  task::LoopOptions options;
  options.workers = kBackupWriters;
  const auto backups = task::parallel_map(order.size(), options, [&](std::size_t k) {
    return mod_configs::keep_first_backup(pending[order[k]].target);
  });
  Status failed_backup;
  std::vector<fs::FileWrite> writes;
  writes.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (!backups[k]->ok()) {
      if (failed_backup.ok()) failed_backup = *backups[k];
      continue;
    }
    writes.push_back({pending[order[k]].target, pending[order[k]].pretty});
  }
  HFM_TRY_STATUS(fs::write_files_atomically(writes));
  return failed_backup;
}

}  // namespace

Result<std::uint64_t> restore_bundled_configs(std::string_view bundle_bytes, const stdfs::path& data_dir) {
  auto opened = zip::Archive::open_memory(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bundle_bytes.data()), bundle_bytes.size()));
  if (!opened.ok()) return err("Invalid zip: " + opened.error());
  const zip::Archive& archive = opened.value();

  const stdfs::path root = mod_configs::config_root(data_dir);
  std::error_code ec;
  stdfs::create_directories(root, ec);
  if (ec) return err("Failed to create ModConfig directory: " + fs::error_text(ec));

  // Every entry is checked in archive order first; the accepted ones are then written.
  // A failure ends the checks, and what was accepted before it is still written.
  std::vector<PendingConfig> pending;
  const Status checked = check_entries(archive, root, pending);
  HFM_TRY_STATUS(write_configs(pending));
  if (!checked.ok()) return err(checked.error());
  return static_cast<std::uint64_t>(pending.size());
}

}  // namespace hfm::modpack
