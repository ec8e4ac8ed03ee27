#include "foundation/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "foundation/codec/random.hpp"
#include "foundation/fs/atomic_write_seams.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/unicode/unicode.hpp"

namespace hfm::fs {
namespace stdfs = std::filesystem;

namespace {

#ifdef HFM_TEST_SEAMS
seams::AtomicWriteFaults g_faults;
#endif

Result<std::string> temp_suffix() {
#ifdef HFM_TEST_SEAMS
  if (g_faults.random_hex) return *g_faults.random_hex;
#endif
  return codec::random_hex(8);
}

int write_all(int fd, std::string_view bytes) {
#ifdef HFM_TEST_SEAMS
  if (g_faults.write_errno != 0) return g_faults.write_errno;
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
  if (g_faults.sync_errno != 0) return g_faults.sync_errno;
#endif
  return ::fsync(fd) == 0 ? 0 : errno;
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
void seams::set_atomic_write_faults(AtomicWriteFaults faults) { g_faults = std::move(faults); }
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

// Fills the open temporary file; returns the message of a failed step, empty on success.
using FillTemp = std::string (*)(int fd, const stdfs::path& temp, const void* context);

Status write_atomically(const stdfs::path& target, FillTemp fill, const void* context) {
  const stdfs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    stdfs::create_directories(parent, ec);
    // create_directories reports an existing non-folder as success on some
    // libraries; insist on a folder.
    if (!ec && !stdfs::is_directory(parent, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return err("Failed to create directory " + display_path(parent) + ": " + error_text(ec));
  }

  auto hex = temp_suffix();
  const stdfs::path temp = parent / temp_file_name(target, hex.ok() ? hex.value() : std::string());
  if (!hex.ok()) return err("Failed to create temp file " + display_path(temp) + ": " + hex.error());

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Taken before building the message: the path conversion may touch errno.
    const int e = errno;
    return err("Failed to create temp file " + display_path(temp) + ": " + errno_text(e));
  }

  auto fail = [&](std::string message) -> Status {
    ::unlink(temp.c_str());
    return err(std::move(message));
  };

  if (std::string failure = fill(fd, temp, context); !failure.empty()) {
    ::close(fd);
    return fail(std::move(failure));
  }
  if (const int e = sync_file(fd); e != 0) {
    ::close(fd);
    return fail("Failed to sync temp file " + display_path(temp) + ": " + errno_text(e));
  }
  // A close error after a successful fsync cannot lose data that is already on disk.
  ::close(fd);

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    return fail("Failed to finalize " + display_path(target) + ": " + errno_text(e));
  }
  sync_folder(parent);
  return {};
}

std::string write_failure(const stdfs::path& temp, int e) {
  return "Failed to write temp file " + display_path(temp) + ": " + errno_text(e);
}

struct CopySource {
  int fd;
  const stdfs::path* from;
};

}  // namespace

Status write_file_atomically(const stdfs::path& target, std::string_view bytes) {
  return write_atomically(
      target,
      [](int fd, const stdfs::path& temp, const void* context) -> std::string {
        const int e = write_all(fd, *static_cast<const std::string_view*>(context));
        return e == 0 ? std::string() : write_failure(temp, e);
      },
      &bytes);
}

Status copy_file_atomically(const stdfs::path& from, const stdfs::path& target) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) {
    const int e = errno;
    return err("Failed to open " + display_path(from) + ": " + errno_text(e));
  }
  struct stat st {};
  const int stat_errno = ::fstat(in, &st) == 0 ? 0 : errno;
  if (stat_errno != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return err("Failed to open " + display_path(from) + ": " +
               (stat_errno != 0 ? errno_text(stat_errno) : std::string("not a regular file")));
  }
  const CopySource source{in, &from};
  Status copied = write_atomically(
      target,
      [](int out, const stdfs::path& temp, const void* context) -> std::string {
        const auto& src = *static_cast<const CopySource*>(context);
        char buf[1 << 16];
        for (;;) {
          const ssize_t n = ::read(src.fd, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            const int e = errno;  // before the path conversion may touch it
            return "Failed to read " + display_path(*src.from) + ": " + errno_text(e);
          }
          if (n == 0) return {};
          if (const int e = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); e != 0) {
            return write_failure(temp, e);
          }
        }
      },
      &source);
  ::close(in);
  return copied;
}

}  // namespace hfm::fs
