#pragma once
// Which release of a mod is installed, whether an installed copy meets a requirement,
// and which dependency ids name the game itself. Pure functions; they never fail.
#include <optional>
#include <string>
#include <string_view>

#include "services/dependencies/dependencies.hpp"
#include "services/moddb/records.hpp"

namespace hfm::install_plan {

// The first release, in the mod database's order, that has a download URL and: carries
// `wanted_version` exactly (only when `pinned`), else has a tag matching
// `preferred_game_version` (equal ignoring ASCII case, or containing it), else any.
const moddb::ModDbRelease* find_release(const moddb::ModDbDetail& detail,
                                        const std::optional<std::string>& wanted_version, bool pinned,
                                        const std::optional<std::string>& preferred_game_version);

// Every requirement is a minimum version: leading ">=", '>', '^', '~' are dropped and
// "", "*" and "any" accept anything.
bool version_satisfies(std::string_view installed, std::string_view requirement);

// "game", "survival", "creative", "essentials", trimmed and ignoring ASCII case.
using dependencies::is_builtin_mod_id;

}  // namespace hfm::install_plan
