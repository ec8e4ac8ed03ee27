#pragma once
// Version order of the update checks and the text comparisons that services share.
#include <string_view>

namespace hfm::version {

// True exactly when `candidate` counts as newer than `current`: semantic-version
// precedence when both are SemVer 2.0.0 (build metadata breaking ties), otherwise
// the lists of digit runs, otherwise whether the texts differ. Never fails.
bool compare_versions(std::string_view current, std::string_view candidate);

// True for a strict SemVer 2.0.0 text: no prefix, no blanks, three numeric parts
// without leading zeros, optional pre-release and build parts.
bool is_semver(std::string_view text);

// Digest comparison: both trimmed and ASCII lower-cased, equal and not empty. Takes
// the same time wherever two texts of equal length differ.
bool eq_trimmed_ignore_case(std::string_view a, std::string_view b);

// Names (mod ids) equal after full Unicode lower-casing of both sides.
bool eq_ignore_case(std::string_view a, std::string_view b);

}  // namespace hfm::version
