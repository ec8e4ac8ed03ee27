// The two steps of an import: the preview, and the apply that makes the new profile.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/crash_steps.hpp"
#include "foundation/unicode/unicode.hpp"
#include "foundation/version/version.hpp"
#include "services/install_plan/release_match.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/modpack/modpack.hpp"
#include "services/settings/settings.hpp"

namespace hfm::modpack {
namespace stdfs = std::filesystem;

namespace {

// The three empty fields are the resolved version, the download URL and the file name. The apply
// step never downloads such a row; it only reports its name.
ModpackPreviewItem missing_item(const ModpackModEntry& row) {
  return ModpackPreviewItem{row.modid,
                            row.name,
                            row.version,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::string(kStatusMissing)};
}

// Looks among the installed mods first, so a row they satisfy costs no request to the mod
// database. An unpinned row accepts whatever version is installed. With 1.2.1 installed, a row
// asking for 1.2.0 is "installed" with resolved version 1.2.1 when unpinned, but goes on to the
// database when pinned.
ModpackPreviewItem classify_row(const ModpackModEntry& row, const std::optional<std::string>& game_version,
                                const LocalIndex& index, moddb::ModDbState& moddb) {
  if (auto it = index.find(unicode::to_lower(row.modid)); it != index.end()) {
    const local_mods::LocalMod& mod = it->second;
    // Versions compare byte for byte; only the id ignores case.
    if (!row.pinned || (row.version && *row.version == mod.version)) {
      return ModpackPreviewItem{row.modid,
                                row.name,
                                row.version,
                                mod.version,
                                std::nullopt,
                                mod.filename,
                                std::string(kStatusInstalled)};
    }
  }
  // A failed lookup only marks this row as missing and drops the error text, so one unknown mod or
  // a network fault does not end the whole preview.
  auto detail = moddb::fetch_mod_detail(moddb, row.modid);
  if (!detail.ok()) return missing_item(row);
  const moddb::ModDbRelease* release =
      install_plan::find_release(detail.value(), row.version, row.pinned, game_version);
  if (!release) return missing_item(row);
  // The display name now comes from the database, while the modid keeps the manifest's spelling.
  return ModpackPreviewItem{row.modid,
                            detail->name,
                            row.version,
                            release->modversion,
                            release->mainfile,
                            release->filename,
                            std::string(kStatusDownloadable)};
}

// items[i] describes pack.manifest.mods[i]. The apply step relies on that pairing, so neither list
// may be filtered or sorted alone.
struct Prepared {
  settings::ResolvedDataPath paths;
  ResolvedModpack pack;
  std::vector<ModpackPreviewItem> items;
};

// The shared first steps of preview and apply; nothing is written.
Result<Prepared> prepare(const stdfs::path& config_dir, moddb::ModDbState& moddb, std::string_view source) {
  HFM_TRY(settings::ResolvedDataPath paths, settings::resolve_data_path(config_dir));
  HFM_TRY(ResolvedModpack pack, resolve_modpack_source(source));
  HFM_TRY(auto listing, local_mods::scan_local_mods(paths.data_dir));
  // Preview and apply each classify afresh, so the apply acts on the mods installed when it runs,
  // not on the previewed items.
  auto items = classify_modpack_rows(pack.manifest, build_local_index(listing), moddb);
  return Prepared{std::move(paths), std::move(pack), std::move(items)};
}

// Ids are compared in lower case, but the first spelling and the order are kept: "Foo", "bar",
// "foo" gives "Foo", "bar".
std::vector<std::string> without_repeats(const std::vector<std::string>& modids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& id : modids) {
    if (seen.insert(unicode::to_lower(id)).second) out.push_back(id);
  }
  return out;
}

}  // namespace

// Repeated rows are not merged here; each gets its own item, which keeps the indexes of the two
// lists equal.
std::vector<ModpackPreviewItem> classify_modpack_rows(const ModpackManifest& manifest,
                                                      const LocalIndex& index, moddb::ModDbState& moddb) {
  std::vector<ModpackPreviewItem> items;
  items.reserve(manifest.mods.size());
  for (const auto& row : manifest.mods)
    items.push_back(classify_row(row, manifest.game_version, index, moddb));
  return items;
}

Result<ModpackPreview> preview_modpack_import(const stdfs::path& config_dir, moddb::ModDbState& moddb,
                                              std::string_view source) {
  HFM_TRY(Prepared p, prepare(config_dir, moddb, source));
  // The hash handed out here is what a caller can pass back as expected_manifest_hash, to tie the
  // apply to this preview.
  return ModpackPreview{std::move(p.pack.manifest), std::move(p.items), p.pack.has_configs,
                        std::move(p.pack.manifest_hash)};
}

Result<ImportResult> apply_modpack_import(const stdfs::path& config_dir, moddb::ModDbState& moddb,
                                          const downloader::ProgressSink& progress, const ApplyArgs& args) {
  HFM_TRY(Prepared p, prepare(config_dir, moddb, args.source));
  const ModpackManifest& manifest = p.pack.manifest;
  const stdfs::path& data_dir = p.paths.data_dir;
  // Tested before the first download. Without an expected hash the check is skipped and the source
  // is taken as it reads now.
  if (args.expected_manifest_hash &&
      !version::eq_trimmed_ignore_case(*args.expected_manifest_hash, p.pack.manifest_hash)) {
    return err("Modpack content changed since preview. Please inspect again.");
  }

  // Nothing the player sees changes until every download and config has been checked and
  // staged beside its target; a failure before the change removes what was staged.
  std::vector<fs::StagedFile> staged;
  // Holds a reference, so files staged later are covered too. It is declared after the list and is
  // therefore destroyed before it, on every return.
  struct Discard {
    std::vector<fs::StagedFile>& files;
    ~Discard() { fs::discard_staged_files(files); }
  } discard{staged};

  ImportResult result;
  std::vector<std::string> enable;
  std::map<std::string, std::string> pins;
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    const ModpackPreviewItem& item = p.items[i];
    // The preview item carries no pinned flag, so it is read from the manifest row at the same
    // index.
    const bool pinned = manifest.mods[i].pinned;
    if (item.status == kStatusInstalled) {
      enable.push_back(item.modid);
    } else if (item.status == kStatusDownloadable && item.download_url && item.filename) {
      const downloader::BatchDownloadItem download{item.modid, *item.download_url, *item.filename,
                                                   std::nullopt};
      auto archive = downloader::download_mod_archive_staged(progress, data_dir, download);
      // Unlike a missing row, which is skipped, a failed download ends the import.
      if (!archive.ok()) return err("Failed to download " + item.modid + ": " + archive.error());
      // Handed to the list at once, so that any later return finds it there to discard.
      staged.push_back(std::move(archive).value());
      HFM_STEP_DONE();
      ++result.downloaded_count;
      enable.push_back(item.modid);
    } else {
      result.skipped_missing.push_back(item.name);
      continue;
    }
    // The pin records the version resolved, not the one requested, under the lower-cased id. If
    // two pinned rows name the same mod, the later one wins.
    if (pinned && item.resolved_version)
      pins.insert_or_assign(unicode::to_lower(item.modid), *item.resolved_version);
  }

  // The configuration files come from the very bytes whose hash was checked above.
  if (args.restore_configs && p.pack.has_configs) {
    HFM_TRY(StagedConfigs configs, stage_bundled_configs(p.pack.bundle_bytes, data_dir));
    // This counts accepted entries, not staged files. Three entries of which two name the same new
    // file count as 3 but stage two files, and backups add files without raising the count.
    result.restored_configs = configs.count;
    staged.insert(staged.end(), configs.files.begin(), configs.files.end());
  }

  // A typed name of only white space counts as none, so the manifest's name is used instead.
  const std::string_view typed = args.profile_name ? unicode::trim(*args.profile_name) : std::string_view{};
  const std::string name(typed.empty() ? unicode::trim(manifest.name) : typed);
  if (name.empty()) return err("Profile name cannot be empty");
  const std::string_view source = unicode::trim(args.source);

  // Taken only after the slow network work, and held from loading the profiles until the change
  // has run, so the id found unique in the list stays so against other holders of this lock.
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(auto list, profiles::load_profiles(config_dir, data_dir));
  profiles::ModProfile added;
  added.id = profiles::unique_profile_id(list, name);
  added.name = name;
  added.created_at = "Custom";
  // A manifest may list one mod twice, perhaps in different case; the profile should name it once.
  added.enabled_modids = without_repeats(enable);
  added.settings.game_version = manifest.game_version;
  added.settings.notes = manifest.description;
  added.settings.pinned_mod_versions = pins;
  if (source.size() >= 8 && source.starts_with("https://")) added.settings.source_url = std::string(source);

  profiles::ProfileChange change{data_dir.string(), added.id, added, {}};
  // Each staged file goes into the change as a pair of temporary and final path, so mods, configs
  // and backups are placed together with the profile.
  for (const auto& file : staged) change.placed.push_back({file.temp.string(), file.target.string()});
  HFM_TRY(result.profile, profiles::run_profile_change(config_dir, change));
  return result;
}

}  // namespace hfm::modpack
