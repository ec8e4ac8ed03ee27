#pragma once
// The update check of installed mods against the mod database.
#include <filesystem>
#include <vector>

#include "foundation/core/result.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/moddb/moddb.hpp"

namespace hfm::moddb {

// Fills the latest-release fields of each listed mod from the first release of its
// detail; mods without a modid, without an answer or without a release version keep
// the listing's values. Lookups run one after another. Fails only with the listing.
void fill_mod_updates(ModDbState& state, std::vector<local_mods::LocalMod>& mods);
// The listing of the configured data folder, then fill_mod_updates.
Result<std::vector<local_mods::LocalMod>> check_mod_updates(ModDbState& state,
                                                            const std::filesystem::path& config_dir);

}  // namespace hfm::moddb
