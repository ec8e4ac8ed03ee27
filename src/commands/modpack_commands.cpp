/*
 * Binds the modpack commands to the modpack service. Each handler reads its arguments, resolves
 * the config directory and only then calls the service, so an argument or directory error returns
 * before any pack work starts. The two that produce a pack also resolve the data directory and are
 * synchronous; the two that take a source string use the shared mod database state and are async.
 */
#include "commands/modpack_commands.hpp"

#include "commands/download_commands.hpp"
#include "services/modpack/modpack.hpp"
#include "services/settings/settings.hpp"

namespace hfm::commands {

void register_modpack_commands(CommandTable& t) {
  t.add_sync("generate_modpack_code", [](Call& c) -> Result<std::string> {
    HFM_TRY(std::string profile_id, c.arg<std::string>("profileId"));
    HFM_TRY(auto pack_name, c.arg<std::optional<std::string>>("packName"));
    HFM_TRY(auto author, c.arg<std::optional<std::string>>("author"));
    HFM_TRY(auto description, c.arg<std::optional<std::string>>("description"));
    HFM_TRY(auto dir, c.handle().config_dir());
    // Resolved on each call rather than kept between commands; both pack-producing handlers need
    // it beside the config directory.
    HFM_TRY(settings::ResolvedDataPath paths, settings::resolve_data_path(dir));
    HFM_TRY(auto manifest, modpack::build_profile_manifest(dir, paths.data_dir, profile_id, pack_name, author,
                                                           description, false));
    return modpack::encode_share_code(manifest);
  });
  t.add_sync("export_modpack_file", [](Call& c) -> Result<modpack::ModpackManifest> {
    modpack::ExportArgs args;
    HFM_TRY(args.profile_id, c.arg<std::string>("profileId"));
    HFM_TRY(args.dest_path, c.arg<std::string>("destPath"));
    HFM_TRY(args.pack_name, c.arg<std::optional<std::string>>("packName"));
    HFM_TRY(args.author, c.arg<std::optional<std::string>>("author"));
    HFM_TRY(args.description, c.arg<std::optional<std::string>>("description"));
    HFM_TRY(args.include_configs, c.arg<bool>("includeConfigs"));
    HFM_TRY(auto dir, c.handle().config_dir());
    HFM_TRY(settings::ResolvedDataPath paths, settings::resolve_data_path(dir));
    return modpack::export_modpack_archive(dir, paths.data_dir, args);
  });
  t.add_async("preview_modpack_import", [](Call& c) -> Result<modpack::ModpackPreview> {
    HFM_TRY(std::string source, c.arg<std::string>("source"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return modpack::preview_modpack_import(dir, c.state().moddb, source);
  });
  t.add_async("apply_modpack_import", [](Call& c) -> Result<modpack::ImportResult> {
    modpack::ApplyArgs args;
    HFM_TRY(args.source, c.arg<std::string>("source"));
    HFM_TRY(args.profile_name, c.arg<std::optional<std::string>>("profileName"));
    HFM_TRY(args.restore_configs, c.arg<bool>("restoreConfigs"));
    // Optional, so a caller can apply without a hash; any comparison is left to
    // apply_modpack_import.
    HFM_TRY(args.expected_manifest_hash, c.arg<std::optional<std::string>>("expectedManifestHash"));
    HFM_TRY(auto dir, c.handle().config_dir());
    // Only this handler passes progress_events to the service; the preview gets just the
    // directory, the mod database state and the source.
    return modpack::apply_modpack_import(dir, c.state().moddb, progress_events(c), args);
  });
}

}  // namespace hfm::commands
