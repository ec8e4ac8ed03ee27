/*
 * Lists the installed mods and completes that list in place with what the mod database knows of
 * each. A failed lookup only skips its mod.
 */
#include "services/moddb/updates.hpp"

#include "foundation/version/version.hpp"

namespace hfm::moddb {

void fill_mod_updates(ModDbState& state, std::vector<local_mods::LocalMod>& mods) {
  // Declared outside the loop so that it lives until the last lookup is done.
  PersistOnce persist_once(state);
  for (auto& mod : mods) {
    if (mod.modid.empty()) continue;
    auto detail = fetch_mod_detail(state, mod.modid);
    if (!detail.ok() || detail->releases.empty()) continue;
    // The empty check above makes front() valid.
    const ModDbRelease& latest = detail->releases.front();
    if (!latest.modversion) continue;
    mod.latest_version = latest.modversion;
    mod.latest_download_url = latest.mainfile;
    mod.latest_filename = latest.filename;
    // The installed version goes first, the release's second.
    mod.update_available = version::compare_versions(mod.version, *latest.modversion);
  }
}

Result<std::vector<local_mods::LocalMod>> check_mod_updates(ModDbState& state,
                                                            const std::filesystem::path& config_dir) {
  HFM_TRY(auto mods, local_mods::list_local_mods(config_dir));
  fill_mod_updates(state, mods);
  return mods;
}

}  // namespace hfm::moddb
