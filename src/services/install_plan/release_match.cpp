/*
 * Picks one release out of a mod's detail record and decides whether an installed version meets a
 * requirement string. The pick makes up to three passes over the same list, each with a looser
 * condition, and the first hit ends it. The version check strips operators until a bare version is
 * left to compare.
 */
#include "services/install_plan/release_match.hpp"

#include <array>

#include "foundation/unicode/unicode.hpp"
#include "foundation/version/version.hpp"

namespace hfm::install_plan {

namespace {

// The tag must contain the preferred text, not the reverse: "1.20" matches the tag "1.20.4", but
// "1.20.4" does not match "1.20". Case is ignored only when the whole tag is equal.
bool tag_matches(std::string_view tag, std::string_view preferred) {
  if (tag.size() == preferred.size() && unicode::eq_ascii_ignore_case(tag, preferred)) return true;
  return tag.find(preferred) != std::string_view::npos;
}

bool accepts_anything(std::string_view requirement) {
  return requirement.empty() || requirement == "*" || unicode::eq_ascii_ignore_case(requirement, "any");
}

// `prefix` must not be empty, or the loop would never end.
std::string_view drop_leading(std::string_view text, std::string_view prefix) {
  while (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

// The result points into `detail.releases`, so `detail` must outlive it. Null means that no
// release has a main file.
const moddb::ModDbRelease* find_release(const moddb::ModDbDetail& detail,
                                        const std::optional<std::string>& wanted_version, bool pinned,
                                        const std::optional<std::string>& preferred_game_version) {
  const auto& releases = detail.releases;
  // A pinned version that is not found falls through to the looser passes instead of failing.
  if (pinned && wanted_version) {
    for (const auto& r : releases) {
      if (r.mainfile && r.modversion && *r.modversion == *wanted_version) return &r;
    }
  }
  if (preferred_game_version) {
    for (const auto& r : releases) {
      if (!r.mainfile) continue;
      for (const auto& tag : r.tags) {
        if (tag_matches(tag, *preferred_game_version)) return &r;
      }
    }
  }
  for (const auto& r : releases) {
    if (r.mainfile) return &r;
  }
  return nullptr;
}

bool version_satisfies(std::string_view installed, std::string_view requirement) {
  std::string_view rest = unicode::trim(requirement);
  if (accepts_anything(rest)) return true;
  // ">=" has to go before ">", otherwise ">=1.2" would be left as "=1.2".
  rest = drop_leading(rest, ">=");
  rest = drop_leading(rest, ">");
  rest = drop_leading(rest, "^");
  rest = drop_leading(rest, "~");
  rest = unicode::trim(rest);
  // Tested again because stripping can uncover a wildcard: ">= *" is "*" by now.
  if (accepts_anything(rest)) return true;
  return !version::compare_versions(installed, rest);
}

}  // namespace hfm::install_plan
