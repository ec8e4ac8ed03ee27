/*
 * Moves archives between the enabled and disabled folders, deletes them, and opens the Mods
 * folder. Moves and deletes follow one order: validate the file name, take moves_lock(), check
 * that the path stays inside its folder, then touch the disk. A move tries a plain rename first
 * and falls back to copy, sync, rename and removal of the source when that fails. Failures come
 * back as message text in a Status.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "foundation/codec/random.hpp"
#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/guards/guards.hpp"
#include "foundation/platform/opener.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/local_mods/move_seams.hpp"
#include "services/settings/settings.hpp"

namespace hfm::local_mods {
namespace stdfs = std::filesystem;

namespace {

#ifdef HFM_TEST_SEAMS
seams::MoveFaults g_faults;
#endif

// A dangling link counts as existing, since the link itself is examined. A path whose status can't
// be read counts as absent.
bool exists_no_follow(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

// Follows links, so a Mods folder that is a link to another place is accepted.
bool dir_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec);
}

std::error_code rename_file(const stdfs::path& from, const stdfs::path& to) {
#ifdef HFM_TEST_SEAMS
  // The injected error replaces the real call, so the file stays where it was.
  if (g_faults.rename_errno != 0) return {g_faults.rename_errno, std::generic_category()};
#endif
  std::error_code ec;
  stdfs::rename(from, to, ec);
  return ec;
}

std::error_code remove_file(const stdfs::path& p) {
#ifdef HFM_TEST_SEAMS
  if (g_faults.remove_errno != 0) return {g_faults.remove_errno, std::generic_category()};
#endif
  std::error_code ec;
  stdfs::remove(p, ec);
  return ec;
}

// Copies `from` into a new file `to` (which must not exist) and syncs it. Returns the
// errno of the first failing step, 0 on success.
int copy_and_sync(const stdfs::path& from, const stdfs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  // O_EXCL makes the open fail if the name is already taken, so an existing file is never
  // overwritten.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved before close, which may change errno.
    const int e = errno;
    ::close(in);
    return e;
  }
  int failure = 0;
  [[maybe_unused]] long written = 0;
  char buf[1 << 16];
  while (failure == 0) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read leaves `failure` at 0, so the loop simply reads again.
      if (errno != EINTR) failure = errno;
      continue;
    }
    if (n == 0) break;
    // One write may take only part of the buffer. If 65536 bytes were read and 40000 written, the
    // next round writes the remaining 25536 from offset 40000.
    for (ssize_t off = 0; off < n && failure == 0;) {
#ifdef HFM_TEST_SEAMS
      // Tested before each write, so the copy stops at a write boundary and not at the exact byte.
      // A value of 0 fails before anything is written; a value of 1 lets the first write finish
      // whole.
      if (g_faults.copy_fail_after >= 0 && written >= g_faults.copy_fail_after) {
        failure = EIO;
        break;
      }
#endif
      const ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno != EINTR) failure = errno;
        continue;
      }
      off += w;
      written += w;
    }
  }
  // The data must reach the disk before the caller renames the file into place; otherwise a crash
  // could leave the final name on incomplete contents.
  if (failure == 0 && ::fsync(out) != 0) failure = errno;
  // Close can report a late write error, but it must not hide an earlier failure.
  if (::close(out) != 0 && failure == 0) failure = errno;
  ::close(in);
  return failure;
}

// The copy goes to a hidden temporary file beside the target and replaces the target by
// one rename, so a failure part-way leaves whatever stood at the target untouched.
std::string copy_into_place(const stdfs::path& from, const stdfs::path& to) {
  auto hex = codec::random_hex(8);
  if (!hex.ok()) return hex.error();
  // Being in the target's own folder keeps the final rename within one file system.
  const stdfs::path temp = to.parent_path() / fs::temp_file_name(to, hex.value());
  if (const int e = copy_and_sync(from, temp); e != 0) {
    std::error_code ignored;
    stdfs::remove(temp, ignored);
    return fs::errno_text(e);
  }
  std::error_code ec;
  stdfs::rename(temp, to, ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove(temp, ignored);
    return fs::error_text(ec);
  }
  return {};
}

}  // namespace

#ifdef HFM_TEST_SEAMS
void seams::set_move_faults(MoveFaults faults) { g_faults = faults; }
#endif

Status move_local_mod(const stdfs::path& data_dir, std::string_view filename, bool enable) {
  HFM_TRY(std::string name, guards::validate_mod_filename(filename));
  const stdfs::path source_dir = enable ? mods_disabled_dir(data_dir) : mods_dir(data_dir);
  const stdfs::path target_dir = enable ? mods_dir(data_dir) : mods_disabled_dir(data_dir);
  const stdfs::path source = source_dir / name;
  const stdfs::path target = target_dir / name;

  // Held from the first look at the disk to the end, so no other holder of the lock can change the
  // folders between the checks and the move.
  std::lock_guard guard(moves_lock());
  if (dir_exists(source_dir)) HFM_TRY_STATUS(fs::ensure_path_within(source_dir, source));
  if (!exists_no_follow(source)) {
    if (dir_exists(target_dir)) {
      HFM_TRY_STATUS(fs::ensure_path_within(target_dir, target));
      // The archive is already where it should be, so repeating a finished move succeeds.
      if (exists_no_follow(target)) return {};
    }
    return err("Mod file not found: " + fs::display_path(source));
  }

  std::error_code ec;
  stdfs::create_directories(target_dir, ec);
  if (ec) {
    return err("Failed to create directory " + fs::display_path(target_dir) + ": " + fs::error_text(ec));
  }
  // Needed here as well, because the check above runs only when the source is missing.
  HFM_TRY_STATUS(fs::ensure_path_within(target_dir, target));

  // A rename replaces a file already at the target, so an archive of the same name there is lost.
  const std::error_code rename_ec = rename_file(source, target);
  if (!rename_ec) return {};
  if (std::string copy_error = copy_into_place(source, target); !copy_error.empty()) {
    return err("Failed to move mod (" + fs::error_text(rename_ec) + "); copy failed: " + copy_error);
  }
  // By now the target is complete; if this removal fails, the archive is in both folders and the
  // call reports an error.
  if (const auto remove_ec = remove_file(source)) {
    return err("Copied mod but failed to remove original: " + fs::error_text(remove_ec));
  }
  return {};
}

Status remove_local_mod_file(const stdfs::path& data_dir, std::string_view filename, bool enabled) {
  HFM_TRY(std::string name, guards::validate_mod_filename(filename));
  const stdfs::path dir = enabled ? mods_dir(data_dir) : mods_disabled_dir(data_dir);
  const stdfs::path file = dir / name;

  std::lock_guard guard(moves_lock());
  if (!dir_exists(dir)) return {};
  HFM_TRY_STATUS(fs::ensure_path_within(dir, file));
  std::error_code ec;
  // The link itself is examined, so a link to an archive is refused below and its destination is
  // not deleted.
  const auto status = stdfs::symlink_status(file, ec);
  if (!stdfs::exists(status)) return {};
  // Only an archive file is deleted: a folder or link that merely carries the name stays.
  if (!stdfs::is_regular_file(status)) {
    return err("Failed to delete " + fs::display_path(file) + ": " +
               (stdfs::is_directory(status) ? fs::errno_text(EISDIR) : std::string("Not a regular file")));
  }
  stdfs::remove(file, ec);
  if (ec) return err("Failed to delete " + fs::display_path(file) + ": " + fs::error_text(ec));
  return {};
}

Status open_mods_folder(const stdfs::path& config_dir) {
  HFM_TRY(auto resolved, settings::resolve_data_path(config_dir));
  const stdfs::path dir = mods_dir(resolved.data_dir);
  std::error_code ec;
  // An existing folder is not an error here, so only real creation failures are reported.
  stdfs::create_directories(dir, ec);
  if (ec) return err("Failed to create Mods directory: " + fs::error_text(ec));
  auto opened = platform::open_folder(dir);
  if (!opened.ok()) return err("Failed to open Mods folder: " + opened.error());
  return {};
}

}  // namespace hfm::local_mods
