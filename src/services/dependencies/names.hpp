#pragma once
// Private: how an archive entry's name is matched against modinfo.json.
#include <string>
#include <string_view>

namespace hfm::dependencies {

enum class ModinfoMatch { none, root, nested };

// Backslashes read as slashes and ASCII letters lower-cased; "modinfo.json" is the root
// match and any longer name ending in "/modinfo.json" a nested one.
inline ModinfoMatch modinfo_name_match(std::string_view name) {
  std::string n(name);
  for (char& c : n) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view kRoot = "modinfo.json";
  constexpr std::string_view kNested = "/modinfo.json";
  if (n == kRoot) return ModinfoMatch::root;
  if (n.size() > kRoot.size() && n.ends_with(kNested)) return ModinfoMatch::nested;
  return ModinfoMatch::none;
}

}  // namespace hfm::dependencies
