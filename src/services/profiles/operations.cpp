/*
 * Implements the edits of the stored profile list and the archive moves that make the data folder
 * match a profile. The editing operations share one pattern: take the configuration lock, load the
 * list, change it in memory, save it and return the result, so an error before the save leaves the
 * stored list as it was. apply_profile instead reads the list and changes only the folders, taking
 * the moves lock second. Modids are compared in lower case, profile ids exactly.
 */
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "foundation/fs/crash_steps.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::profiles {
namespace fs = std::filesystem;

namespace {

using List = std::vector<ModProfile>;
using OptDir = std::optional<fs::path>;

Error not_found(std::string_view id) { return err("Profile '" + std::string(id) + "' not found"); }

// The pointer goes into `list`, so it is good only until the vector grows, shrinks or goes away.
ModProfile* find_profile(List& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const ModProfile& p) { return p.id == id; });
  return it == list.end() ? nullptr : &*it;
}

std::unordered_set<std::string> lowered_set(const std::vector<std::string>& modids) {
  std::unordered_set<std::string> out;
  for (const auto& m : modids) out.insert(unicode::to_lower(m));
  return out;
}

}  // namespace

// "My Mods!" becomes "my-mods-" and then "my-mods". Only the ends are trimmed: "a  b" with two
// spaces keeps both dashes, "a--b".
std::string profile_id_slug(std::string_view name) {
  const std::string lowered = unicode::to_lower(name);
  std::string slug;
  for (unsigned char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      slug += '-';  // one per character: continuation bytes add nothing
    }
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "profile";
  const auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

std::string unique_profile_id(const List& list, std::string_view name) {
  const std::string base = profile_id_slug(unicode::trim(name));
  std::string id = base;
  // The number is always put on the base, not on the last try: with "my-mods" and "my-mods-2"
  // taken, the result is "my-mods-3".
  for (int n = 2; std::any_of(list.begin(), list.end(), [&](const ModProfile& p) { return p.id == id; }); ++n)
    id = base + "-" + std::to_string(n);
  return id;
}

Result<ModProfile> add_profile(const fs::path& config_dir, const OptDir& data_dir, std::string_view name,
                               bool clone_current) {
  const std::string trimmed(unicode::trim(name));
  if (trimmed.empty()) return err("Profile name cannot be empty");

  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(List list, load_profiles(config_dir, data_dir));
  // Chosen under the lock from the list just loaded, so no other holder can take the id before the
  // save.
  std::string id = unique_profile_id(list, trimmed);

  ModProfile profile;
  // Otherwise the new profile starts with no mods, also when a clone was asked for but there is no
  // data folder.
  if (clone_current && data_dir) {
    HFM_TRY(auto listing, local_mods::scan_local_mods(*data_dir));
    profile.enabled_modids = collect_local_modids(listing);
  }
  profile.id = std::move(id);
  profile.name = trimmed;
  profile.is_builtin = false;
  profile.created_at = "Custom";
  list.push_back(profile);
  HFM_TRY_STATUS(save_profiles(config_dir, list));
  return profile;
}

Result<List> remove_profile(const fs::path& config_dir, const OptDir& data_dir, std::string_view id) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(List list, load_profiles(config_dir, data_dir));
  // An unknown id gives a null p and passes this check; the list is then saved and returned
  // unchanged.
  if (const ModProfile* p = find_profile(list, id); p && p->is_builtin) {
    return err("Built-in profiles cannot be deleted");
  }
  std::erase_if(list, [&](const ModProfile& p) { return p.id == id; });
  HFM_TRY_STATUS(save_profiles(config_dir, list));
  return list;
}

Result<List> rename_profile_entry(const fs::path& config_dir, const OptDir& data_dir, std::string_view id,
                                  std::string_view new_name) {
  const std::string trimmed(unicode::trim(new_name));
  if (trimmed.empty()) return err("Profile name cannot be empty");
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(List list, load_profiles(config_dir, data_dir));
  ModProfile* p = find_profile(list, id);
  if (!p) return not_found(id);
  // Only the name changes. The id keeps the slug of the old name, so a stored active id still
  // finds the profile.
  p->name = trimmed;
  HFM_TRY_STATUS(save_profiles(config_dir, list));
  return list;
}

Result<List> set_profile_settings(const fs::path& config_dir, const OptDir& data_dir, std::string_view id,
                                  const ProfileSettings& settings) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(List list, load_profiles(config_dir, data_dir));
  ModProfile* p = find_profile(list, id);
  if (!p) return not_found(id);
  p->settings = settings;
  HFM_TRY_STATUS(save_profiles(config_dir, list));
  return list;
}

Result<ModProfile> apply_profile(const fs::path& config_dir, const fs::path& data_dir, std::string_view id) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(List list, load_profiles(config_dir, data_dir));
  const ModProfile* p = find_profile(list, id);
  if (!p) return not_found(id);
  const auto wanted = lowered_set(p->enabled_modids);
  // Keys are lowered to match archives in any letter case. If two pins differ only in case,
  // emplace keeps the first in map order: "Foo" wins over "foo".
  std::map<std::string, std::string> pins;
  for (const auto& [modid, version] : p->settings.pinned_mod_versions)
    pins.emplace(unicode::to_lower(modid), version);

  // Taken after the configuration lock; held across the listing and every move so
  // that no download or toggle moves an archive in between.
  std::lock_guard moves(local_mods::moves_lock());
  HFM_TRY(auto listing, local_mods::scan_local_mods(data_dir));
  auto pinned_copy = [&](const std::string& key, const local_mods::LocalMod& mod) {
    const auto pin = pins.find(key);
    return pin != pins.end() && pin->second == mod.version;
  };
  // Filled in a full pass before any decision, because whether one archive is enabled depends on
  // whether another holds the pinned version.
  std::unordered_set<std::string> pin_installed;
  for (const auto& mod : listing) {
    const std::string key = unicode::to_lower(mod.modid);
    if (wanted.contains(key) && pinned_copy(key, mod)) pin_installed.insert(key);
  }
  // Leaves only the archives whose state must flip. With a wanted mod pinned to 1.2, an enabled
  // 1.1 and a disabled 1.2 both stay in the list, to be swapped. If no 1.2 is installed the pin
  // has no effect, and every archive of that mod is to be enabled.
  std::erase_if(listing, [&](const local_mods::LocalMod& mod) {
    const std::string key = unicode::to_lower(mod.modid);
    const bool enable = wanted.contains(key) && (!pin_installed.contains(key) || pinned_copy(key, mod));
    return enable == mod.enabled;
  });
  for (std::size_t moved = 0; moved < listing.size(); ++moved) {
    const auto& mod = listing[moved];
    // What remains is in the wrong state, so the target is the opposite of the present one.
    Status st = local_mods::move_local_mod(data_dir, mod.filename, !mod.enabled);
    HFM_STEP_DONE();
    if (st.ok()) continue;
    // Nothing has moved yet, so the message stands alone. If the third of five moves fails, the
    // text adds "2 of 5", as the first two are not undone.
    if (moved == 0) return st.take_error();
    return err(st.error() + " (" + std::to_string(moved) + " of " + std::to_string(listing.size()) +
               " archives had already been moved)");
  }
  return *p;
}

// Disabled archives count too. When several carry the same modid, the one listed last sets the
// pin.
Result<List> pin_profile_versions(const fs::path& config_dir, const fs::path& data_dir, std::string_view id) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(List list, load_profiles(config_dir, data_dir));
  HFM_TRY(auto listing, local_mods::scan_local_mods(data_dir));
  ModProfile* p = find_profile(list, id);
  if (!p) return not_found(id);
  const auto wanted = lowered_set(p->enabled_modids);
  std::map<std::string, std::string> pins;
  for (const auto& mod : listing) {
    if (wanted.contains(unicode::to_lower(mod.modid))) pins.insert_or_assign(mod.modid, mod.version);
  }
  // Replaces the old pins whole: a pin for a mod that is no longer installed, or no longer named
  // by the profile, is dropped.
  p->settings.pinned_mod_versions = std::move(pins);
  HFM_TRY_STATUS(save_profiles(config_dir, list));
  return list;
}

}  // namespace hfm::profiles
