#include "foundation/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/codec/random.hpp"
#include "foundation/fs/atomic_write_seams.hpp"
#include "foundation/fs/crash_steps.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/task/task.hpp"
#include "foundation/unicode/unicode.hpp"

namespace hfm::fs {
namespace stdfs = std::filesystem;

namespace {

#ifdef HFM_TEST_SEAMS
seams::AtomicWriteFaults g_faults;
std::atomic<int> g_writes{0}, g_syncs{0}, g_renames{0};

// The faulty step's errno once `passes` calls of it have succeeded.
int injected(int e, std::atomic<int>& calls) {
  return e != 0 && calls.fetch_add(1) >= g_faults.passes ? e : 0;
}
#endif

// Files synced at once by write_files_atomically: enough for the journal to commit
// them together, few enough to leave the disk to others too.
constexpr std::size_t kSyncWorkers = 4;
// Temporary files kept open at once by write_files_atomically.
constexpr std::size_t kOpenAtOnce = 128;

Result<std::string> temp_suffix() {
#ifdef HFM_TEST_SEAMS
  if (g_faults.random_hex) return *g_faults.random_hex;
#endif
  return codec::random_hex(8);
}

int write_all(int fd, std::string_view bytes) {
#ifdef HFM_TEST_SEAMS
  if (const int e = injected(g_faults.write_errno, g_writes)) return e;
#endif
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync_file(int fd) {
#ifdef HFM_TEST_SEAMS
  if (const int e = injected(g_faults.sync_errno, g_syncs)) return e;
#endif
  return ::fsync(fd) == 0 ? 0 : errno;
}

int rename_file(const stdfs::path& from, const stdfs::path& to) {
#ifdef HFM_TEST_SEAMS
  if (const int e = injected(g_faults.rename_errno, g_renames)) return e;
#endif
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Makes the rename itself durable; a folder that cannot be synced (some file
// systems refuse) does not undo a rename that has already happened.
void sync_folder(const stdfs::path& folder) {
  const stdfs::path dir = folder.empty() ? stdfs::path(".") : folder;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

#ifdef HFM_TEST_SEAMS
void seams::set_atomic_write_faults(AtomicWriteFaults faults) {
  g_faults = std::move(faults);
  g_writes = g_syncs = g_renames = 0;
}
#endif

std::string temp_file_name(const stdfs::path& target, std::string_view hex16) {
  // The last component as written; a path ending in a separator, "." or ".." has none.
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || !unicode::is_valid_utf8(name)) name = "file";
  std::string out = ".";
  out += name;
  out += '.';
  out += std::to_string(::getpid());
  out += '.';
  out += hex16;
  out += ".tmp";
  return out;
}

namespace {

Status make_parent(const stdfs::path& parent) {
  if (parent.empty()) return {};
  std::error_code ec;
  stdfs::create_directories(parent, ec);
  // create_directories reports an existing non-folder as success on some
  // libraries; insist on a folder.
  if (!ec && !stdfs::is_directory(parent, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return err("Failed to create directory " + display_path(parent) + ": " + error_text(ec));
  return {};
}

struct OpenTemp {
  stdfs::path path;
  int fd = -1;
};

// Creates the temporary file of `target`, never one that exists already.
Result<OpenTemp> create_temp(const stdfs::path& target) {
  auto hex = temp_suffix();
  OpenTemp temp{target.parent_path() / temp_file_name(target, hex.ok() ? hex.value() : std::string())};
  if (!hex.ok()) return err("Failed to create temp file " + display_path(temp.path) + ": " + hex.error());
  temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (temp.fd < 0) {
    // Taken before building the message: the path conversion may touch errno.
    const int e = errno;
    return err("Failed to create temp file " + display_path(temp.path) + ": " + errno_text(e));
  }
  return temp;
}

std::string sync_failure(const stdfs::path& temp, int e) {
  return "Failed to sync temp file " + display_path(temp) + ": " + errno_text(e);
}

std::string finalize_failure(const stdfs::path& target, int e) {
  return "Failed to finalize " + display_path(target) + ": " + errno_text(e);
}

std::string write_failure(const stdfs::path& temp, int e) {
  return "Failed to write temp file " + display_path(temp) + ": " + errno_text(e);
}

Status write_atomically(const stdfs::path& target, const FillFile& fill) {
  const stdfs::path parent = target.parent_path();
  HFM_TRY_STATUS(make_parent(parent));
  HFM_TRY(OpenTemp temp, create_temp(target));

  auto fail = [&](std::string message) -> Status {
    ::unlink(temp.path.c_str());
    return err(std::move(message));
  };

  if (std::string failure = fill(temp.fd, temp.path); !failure.empty()) {
    ::close(temp.fd);
    return fail(std::move(failure));
  }
  if (const int e = sync_file(temp.fd); e != 0) {
    ::close(temp.fd);
    return fail(sync_failure(temp.path, e));
  }
  // A close error after a successful fsync cannot lose data that is already on disk.
  ::close(temp.fd);

  if (const int e = rename_file(temp.path, target); e != 0) return fail(finalize_failure(target, e));
  sync_folder(parent);
  return {};
}

bool exists_no_follow(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

std::string fill_with_bytes(int fd, const stdfs::path& temp, std::string_view bytes) {
  const int e = write_all(fd, bytes);
  return e == 0 ? std::string() : write_failure(temp, e);
}

std::string fill_with_copy(int out, const stdfs::path& temp, const stdfs::path& from) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) {
    const int e = errno;
    return "Failed to open " + display_path(from) + ": " + errno_text(e);
  }
  struct stat st {};
  const int stat_errno = ::fstat(in, &st) == 0 ? 0 : errno;
  if (stat_errno != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return "Failed to open " + display_path(from) + ": " +
           (stat_errno != 0 ? errno_text(stat_errno) : std::string("not a regular file"));
  }
  std::string failure;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;  // before the path conversion may touch it
      failure = "Failed to read " + display_path(from) + ": " + errno_text(e);
      break;
    }
    if (n == 0) break;
    if (const int e = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); e != 0) {
      failure = write_failure(temp, e);
      break;
    }
  }
  ::close(in);
  return failure;
}

Status write_file_atomically(const stdfs::path& target, std::string_view bytes) {
  return write_atomically(
      target, [bytes](int fd, const stdfs::path& temp) { return fill_with_bytes(fd, temp, bytes); });
}

Status copy_file_atomically(const stdfs::path& from, const stdfs::path& target) {
  return write_atomically(
      target, [&from](int fd, const stdfs::path& temp) { return fill_with_copy(fd, temp, from); });
}

Result<std::vector<StagedFile>> stage_files(std::span<const StagedWrite> writes) {
  std::vector<StagedFile> staged;
  staged.reserve(writes.size());
  std::set<stdfs::path> parents;
  for (const StagedWrite& write : writes) parents.insert(write.target.parent_path());
  for (const stdfs::path& parent : parents) HFM_TRY_STATUS(make_parent(parent));

  // Every temporary file is written and its writeback started, then the group is synced
  // a few at a time: the journal commits the files together instead of one by one.
  for (std::size_t first = 0; first < writes.size(); first += kOpenAtOnce) {
    const std::size_t end = std::min(writes.size(), first + kOpenAtOnce);
    std::vector<int> fds;
    auto fail = [&](std::string message) -> Error {
      for (const int fd : fds) ::close(fd);
      discard_staged_files(staged);
      return err(std::move(message));
    };
    for (std::size_t i = first; i < end; ++i) {
      auto temp = create_temp(writes[i].target);
      if (!temp.ok()) return fail(temp.error());
      staged.push_back({std::move(temp.value().path), writes[i].target});
      fds.push_back(temp.value().fd);
      if (std::string failure = writes[i].fill(fds.back(), staged.back().temp); !failure.empty())
        return fail(std::move(failure));
#ifdef __linux__
      // Only a hint that the data is wanted on disk soon; the fsync below decides.
      (void)::sync_file_range(fds.back(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
    task::LoopOptions options;
    options.workers = kSyncWorkers;
    const auto synced =
        task::parallel_map(fds.size(), options, [&](std::size_t k) { return sync_file(fds[k]); });
    for (std::size_t k = 0; k < synced.size(); ++k) {
      if (*synced[k] != 0) return fail(sync_failure(staged[first + k].temp, *synced[k]));
    }
    // A close error after a successful fsync cannot lose data that is already on disk.
    for (const int fd : fds) ::close(fd);
  }
  return staged;
}

Status commit_staged_files(std::span<const StagedFile> files) {
  // Renamed in order: a failed rename leaves the later targets untouched.
  std::set<stdfs::path> renamed_in;
  Status status;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!exists_no_follow(files[i].temp)) continue;
    if (const int e = rename_file(files[i].temp, files[i].target); e != 0) {
      discard_staged_files(files.subspan(i));
      status = err(finalize_failure(files[i].target, e));
      break;
    }
    renamed_in.insert(files[i].target.parent_path());
    HFM_STEP_DONE();
  }
  for (const stdfs::path& parent : renamed_in) sync_folder(parent);
  return status;
}

void discard_staged_files(std::span<const StagedFile> files) {
  for (const StagedFile& file : files) ::unlink(file.temp.c_str());
}

Status write_files_atomically(std::span<const FileWrite> files) {
  std::vector<StagedWrite> writes;
  writes.reserve(files.size());
  for (const FileWrite& file : files) {
    writes.push_back({file.target, [bytes = file.bytes](int fd, const stdfs::path& temp) {
                        return fill_with_bytes(fd, temp, bytes);
                      }});
  }
  HFM_TRY(std::vector<StagedFile> staged, stage_files(writes));
  return commit_staged_files(staged);
}

}  // namespace hfm::fs
