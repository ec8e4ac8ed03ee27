// The bundle file (zip with manifest.json and ModConfig entries) and the export.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/fs/temp_files.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/zip/reader.hpp"
#include "foundation/zip/writer.hpp"
#include "services/mod_configs/mod_configs.hpp"
#include "services/modpack/bundle_rules.hpp"
#include "services/modpack/modpack.hpp"

namespace hfm::modpack {
namespace stdfs = std::filesystem;

namespace {

bool is_folder_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool wants_bundle(const ExportArgs& args) {
  if (args.include_configs) return true;
  const std::string name = stdfs::path(args.dest_path).filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos &&
         unicode::eq_ascii_ignore_case(std::string_view(name).substr(dot + 1), "zip");
}

// The configuration file's bytes, or nothing when it is not a regular file inside
// ModConfig (a listed file may have gone since).
std::optional<std::string> read_listed_config(const stdfs::path& root, std::string_view rel_path) {
  const stdfs::path file = root / stdfs::path(std::string(rel_path));
  if (!fs::ensure_path_within(root, file).ok()) return std::nullopt;
  std::error_code ec;
  if (!stdfs::is_regular_file(file, ec)) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  auto bytes = fs::read_file_limited(fd, limits::kModConfig, "Config file");
  ::close(fd);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

struct PackedConfig {
  std::string entry_name;
  std::string bytes;
};

// The configuration files the bundle will carry, under the limits its import applies;
// the manifest then lists exactly these. A listed file that has gone since, or is no
// longer a readable file of at most 2 MiB, is left out.
Result<std::vector<PackedConfig>> pack_configs(const stdfs::path& data_dir, ModpackManifest& manifest) {
  const stdfs::path root = mod_configs::config_root(data_dir);
  ConfigBudget budget;
  std::vector<PackedConfig> packed;
  std::vector<std::string> carried;
  for (std::string& rel : manifest.included_configs) {
    auto bytes = read_listed_config(root, rel);
    if (!bytes) continue;
    HFM_TRY_STATUS(budget.add(*bytes, rel));
    std::string name = std::string(kConfigPrefix) + rel;
    std::replace(name.begin(), name.end(), '\\', '/');
    packed.push_back({std::move(name), std::move(*bytes)});
    carried.push_back(std::move(rel));
  }
  manifest.included_configs = std::move(carried);
  return packed;
}

Result<std::string> bundle_bytes(const std::string& manifest_json, const std::vector<PackedConfig>& configs) {
  zip::MemorySink sink;
  zip::Writer writer(sink);
  zip::EntryOptions options;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  options.modified = zip::dos_datetime_from_unix(now);

  if (Status st = writer.start_entry(kManifestEntry, options); !st.ok()) {
    return err("Failed to write manifest to zip: " + st.error());
  }
  if (Status st = writer.write(manifest_json); !st.ok()) {
    return err("Failed to write manifest bytes: " + st.error());
  }
  for (const PackedConfig& config : configs) {
    // A bundle that lacks a file it was meant to carry is not reported as written.
    if (Status st = writer.add_entry(config.entry_name, config.bytes, options); !st.ok()) {
      return err("Failed to write " + config.entry_name + " to zip: " + st.error());
    }
  }
  if (Status st = writer.finish(); !st.ok()) return err("Failed to finalize modpack zip: " + st.error());
  return sink.take();
}

}  // namespace

bool bundle_has_configs(const zip::Archive& archive) {
  for (std::size_t i = 0; i < archive.size(); ++i) {
    const zip::Entry& entry = archive.entry(i);
    if (!entry.name.starts_with(kConfigPrefix) || is_folder_name(entry.name)) continue;
    if (archive.open_entry(i).ok()) return true;
  }
  return false;
}

bool bundle_has_configs(std::string_view bytes) {
  auto archive = zip::Archive::open_memory(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return archive.ok() && bundle_has_configs(archive.value());
}

Result<ModpackManifest> export_modpack_archive(const stdfs::path& config_dir, const stdfs::path& data_dir,
                                               const ExportArgs& args) {
  HFM_TRY(ModpackManifest manifest,
          build_profile_manifest(config_dir, data_dir, args.profile_id, args.pack_name, args.author,
                                 args.description, args.include_configs));
  // What the import would refuse is refused here, with the same limits.
  HFM_TRY_STATUS(validate_modpack_manifest(manifest));
  const stdfs::path dest(args.dest_path);
  // The temporary file sits beside the destination: a sweep after a crash looks there.
  const fs::WriteFolderNote note(config_dir / fs::kWriteFolderList, dest.parent_path());
  if (!wants_bundle(args)) {
    const std::string text = manifest_pretty_json(manifest);
    if (text.size() > kMaxManifestBytes) {
      return err(limits::exceeds_message("Modpack manifest file", kMaxManifestBytes));
    }
    HFM_TRY_STATUS(fs::write_file_atomically(dest, text));
    return manifest;
  }
  std::vector<PackedConfig> configs;
  if (args.include_configs) {
    HFM_TRY(configs, pack_configs(data_dir, manifest));
  }
  const std::string manifest_json = manifest_pretty_json(manifest);
  if (manifest_json.size() > kMaxManifestBytes) {
    return err(limits::exceeds_message(kManifestEntry, kMaxManifestBytes));
  }
  HFM_TRY(std::string bytes, bundle_bytes(manifest_json, configs));
  if (bytes.size() > kMaxBundleBytes)
    return err(limits::exceeds_message("Modpack zip archive", kMaxBundleBytes));
  // Written beside the destination and renamed over it: a failed export never leaves a
  // partial bundle, nor destroys the file that was there.
  HFM_TRY_STATUS(fs::write_file_atomically(dest, bytes));
  return manifest;
}

}  // namespace hfm::modpack
