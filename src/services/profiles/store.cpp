/*
 * Keeps the list of mod profiles as one JSON file in the config folder and reads, creates and
 * updates it there. A load that finds no file builds the two built-in profiles, saves them and
 * returns them. Turning a mod on or off is a load, an edit of the active profile and a save, all
 * under the shared config files lock. That lock is taken again by the inner calls, so it has to be
 * one that the same thread can take repeatedly.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::profiles {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "profiles.json";

ModProfile builtin(std::string_view id, std::string name, std::vector<std::string> modids) {
  ModProfile p;
  p.id = std::string(id);
  p.name = std::move(name);
  p.is_builtin = true;
  p.enabled_modids = std::move(modids);
  p.created_at = "Built-in";
  return p;
}

// Runs inside load_profiles with the lock held. The list is saved before it is returned, so a
// failed save makes the whole load fail.
Result<std::vector<ModProfile>> make_builtins(const fs::path& config_dir,
                                              const std::optional<fs::path>& data_dir) {
  std::vector<std::string> enabled;
  if (data_dir) {
    // A listing that fails leaves "default" empty; the profiles are still made.
    auto listing = local_mods::scan_local_mods(*data_dir);
    if (listing.ok()) enabled = collect_local_modids(listing.value());
  }
  std::vector<ModProfile> list;
  list.push_back(builtin(kDefaultProfileId, "Default", std::move(enabled)));
  list.push_back(builtin(kVanillaProfileId, "Vanilla", {}));
  HFM_TRY_STATUS(save_profiles(config_dir, list));
  return list;
}

Result<std::string> read_profiles_text(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("Failed to read profiles.json: " + hfm::fs::errno_text(errno));
  // The limit is the largest 64-bit value, so size does not stop the read. The result is kept in a
  // variable so that the descriptor is closed on failure too.
  auto text = hfm::fs::read_file_limited(fd, std::numeric_limits<std::uint64_t>::max(), kFileName);
  ::close(fd);
  return text;
}

}  // namespace

Result<std::vector<ModProfile>> load_profiles(const fs::path& config_dir,
                                              const std::optional<fs::path>& data_dir) {
  std::lock_guard lock(settings::config_files_lock());
  const fs::path file = config_dir / kFileName;
  // Only a file that does not exist is made afresh; one that exists but cannot be
  // inspected or read is an error, never silently replaced by the built-in profiles.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // Copied at once, because later calls may change errno.
    const int e = errno;
    if (e == ENOENT) return make_builtins(config_dir, data_dir);
    return err("Failed to read profiles.json: " + hfm::fs::errno_text(e));
  }
  HFM_TRY(std::string text, read_profiles_text(file));
  auto parsed = json::decode_json<std::vector<ModProfile>>(text);
  if (!parsed.ok()) return err("Failed to parse profiles.json: " + parsed.error());
  return parsed;
}

Status save_profiles(const fs::path& config_dir, const std::vector<ModProfile>& list) {
  std::lock_guard lock(settings::config_files_lock());
  return hfm::fs::write_file_atomically(config_dir / kFileName, json::encode_pretty(list));
}

std::vector<std::string> collect_local_modids(const std::vector<local_mods::LocalMod>& listing) {
  std::vector<std::string> out;
  for (const auto& mod : listing) {
    if (mod.enabled) out.push_back(mod.modid);
  }
  return out;
}

// Tells beforehand whether a later sync_active_profile_mod could record a change. With no active
// profile, or with the vanilla one, that function writes nothing, so there is nothing to check.
// The load also creates the file when it does not exist.
Status check_active_profile_recordable(const fs::path& config_dir, const std::optional<fs::path>& data_dir,
                                       const std::optional<std::string>& active_id) {
  if (!active_id || *active_id == kVanillaProfileId) return {};
  HFM_TRY_STATUS(settings::check_config_dir_writable(config_dir));
  auto loaded = load_profiles(config_dir, data_dir);
  if (!loaded.ok()) return loaded.take_error();
  return {};
}

Status sync_active_profile_mod(const fs::path& config_dir, const std::optional<fs::path>& data_dir,
                               const std::optional<std::string>& active_id, std::string_view modid,
                               bool enable) {
  if (!active_id || *active_id == kVanillaProfileId) return {};
  // Held from the load to the save, so that another holder of this lock cannot write the file in
  // between and have its change overwritten.
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY(std::vector<ModProfile> list, load_profiles(config_dir, data_dir));
  auto it = std::find_if(list.begin(), list.end(), [&](const ModProfile& p) { return p.id == *active_id; });
  // An id that is not in the list counts as success and leaves the file unwritten.
  if (it == list.end()) return {};
  const std::string wanted = unicode::to_lower(modid);
  // Ids are compared without regard to case and every match is dropped before the new one is
  // added. Enabling "MODA" in a list of "ModA" and "moda" leaves one entry, "MODA", at the end.
  std::erase_if(it->enabled_modids, [&](const std::string& m) { return unicode::to_lower(m) == wanted; });
  if (enable) it->enabled_modids.emplace_back(modid);
  return save_profiles(config_dir, list);
}

}  // namespace hfm::profiles
