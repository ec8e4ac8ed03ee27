// Switches and imports that must end whole: a journal written before their first step
// and removed after their last, replayed at the next start when a crash cut one off.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "foundation/core/limits.hpp"
#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/crash_steps.hpp"
#include "foundation/fs/error_text.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::profiles {
namespace stdfs = std::filesystem;

namespace {

// A journal names a profile and a few hundred files at most.
constexpr std::uint64_t kMaxJournalBytes = 16 * limits::kMiB;

stdfs::path journal_path(const stdfs::path& config_dir) { return config_dir / kChangeJournal; }

Status remove_journal(const stdfs::path& config_dir) {
  const stdfs::path path = journal_path(config_dir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int e = errno;
    return err("Failed to remove " + hfm::fs::display_path(path) + ": " + hfm::fs::errno_text(e));
  }
  return {};
}

// Every step may be run again: a file already renamed is passed over, a profile already
// stored is kept, the moves go only where the folders still differ.
Result<ModProfile> run_steps(const stdfs::path& config_dir, const ProfileChange& change) {
  const stdfs::path data_dir(change.data_dir);
  std::vector<hfm::fs::StagedFile> staged;
  staged.reserve(change.placed.size());
  for (const auto& p : change.placed) staged.push_back({stdfs::path(p.temp), stdfs::path(p.target)});
  HFM_TRY_STATUS(hfm::fs::commit_staged_files(staged));

  if (change.added) {
    HFM_TRY(std::vector<ModProfile> list, load_profiles(config_dir, data_dir));
    const bool stored =
        std::any_of(list.begin(), list.end(), [&](const ModProfile& p) { return p.id == change.added->id; });
    if (!stored) {
      list.push_back(*change.added);
      HFM_TRY_STATUS(save_profiles(config_dir, list));
    }
    HFM_STEP_DONE();
  }

  HFM_TRY(ModProfile profile, apply_profile(config_dir, data_dir, change.profile_id));
  if (Status st = settings::store_active_profile_id(config_dir, profile.id); !st.ok()) {
    return err("Moved the mods of profile '" + profile.id +
               "', but failed to make it the active profile: " + st.error());
  }
  HFM_STEP_DONE();
  return profile;
}

}  // namespace

Result<ModProfile> run_profile_change(const stdfs::path& config_dir, const ProfileChange& change) {
  std::lock_guard lock(settings::config_files_lock());
  HFM_TRY_STATUS(hfm::fs::write_file_atomically(journal_path(config_dir), json::encode_compact(change)));
  HFM_STEP_DONE();
  auto done = run_steps(config_dir, change);
  // A failure is reported now; the next start does not take the change up again.
  HFM_TRY_STATUS(remove_journal(config_dir));
  HFM_STEP_DONE();
  return done;
}

Status finish_interrupted_profile_change(const stdfs::path& config_dir) {
  std::lock_guard lock(settings::config_files_lock());
  const stdfs::path path = journal_path(config_dir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return {};
    return err("Failed to read " + hfm::fs::display_path(path) + ": " + hfm::fs::errno_text(e));
  }
  auto text = hfm::fs::read_file_limited(fd, kMaxJournalBytes, kChangeJournal);
  ::close(fd);
  if (!text.ok()) return text.take_error();
  auto change = json::decode_json<ProfileChange>(text.value());
  if (!change.ok()) return err("Failed to parse " + std::string(kChangeJournal) + ": " + change.error());
  HFM_TRY_STATUS(run_steps(config_dir, change.value()));
  return remove_journal(config_dir);
}

}  // namespace hfm::profiles
