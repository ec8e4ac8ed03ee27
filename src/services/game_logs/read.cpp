/*
 * Reads the end of a log file from the Logs folder of a data directory. A relative name is checked
 * as text by validate_log_path, then checked to lie within Logs, and then opened component by
 * component. The size, the truncation flag and the bytes all come from that one descriptor, so
 * they describe the same file even if the name is changed meanwhile. read_log_file adds the line
 * count and the display form of the path to that tail.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/guards/guards.hpp"
#include "foundation/platform/opener.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/game_logs/game_logs.hpp"
#include "services/game_logs/read_seams.hpp"

namespace hfm::game_logs {

#ifdef HFM_TEST_SEAMS
namespace {
std::function<void()> g_before_open;
}
void seams::set_before_log_open(std::function<void()> hook) { g_before_open = std::move(hook); }
#endif

namespace {

namespace stdfs = std::filesystem;

// Not to be copied: each copy would close the same descriptor again.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A last line without a newline still counts: "a\nb" and "a\nb\n" both give 2.
std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  auto n = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

}  // namespace

// A leading dot starts no extension, so ".log" is refused while "x.log" and "X.TXT" pass;
// "x.log.gz" fails on its last part.
bool has_log_extension(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext.size() == 3 &&
         (unicode::eq_ascii_ignore_case(ext, "log") || unicode::eq_ascii_ignore_case(ext, "txt"));
}

Result<stdfs::path> validate_log_path(const stdfs::path& data_dir, std::string_view rel_path) {
  const std::string_view path = unicode::trim(rel_path);
  guards::RelativePath split = guards::split_relative_path(path);
  if (split.fault) return err(guards::relative_path_fault_text(*split.fault, "log"));
  if (!has_log_extension(path)) return err("Log file must have a .log or .txt extension");
  stdfs::path out = data_dir / "Logs";
  // Parts are appended one by one because /= with an absolute path would replace everything to its
  // left.
  for (const std::string& part : split.parts) out /= part;
  return out;
}

namespace {

// The tail of an open file (the descriptor stays the caller's).
Result<Tail> read_fd_tail(int fd, std::uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err("Failed to stat log file: " + fs::errno_text(errno));
  Tail tail;
  tail.size = static_cast<std::uint64_t>(st.st_size);
  tail.truncated = tail.size > max_bytes;
  // With a size of 1000 and a limit of 300, reading starts at byte 700.
  if (tail.truncated && ::lseek(fd, static_cast<off_t>(tail.size - max_bytes), SEEK_SET) < 0) {
    return err("Failed to seek log file: " + fs::errno_text(errno));
  }
  // Never more than max_bytes, even when the file grows while it is read.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, tail.size)));
  fs::FdSource source(fd);
  std::size_t have = 0;
  for (;;) {
    // A full buffer does not prove the end of the file, only a read of 0 bytes does. Below the
    // limit the buffer therefore grows by up to 64 KiB and the loop reads again, which also covers
    // a file that grew after fstat.
    if (have == bytes.size()) {
      if (bytes.size() >= max_bytes) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, bytes.size() + 65536)));
    }
    auto n = source.read(reinterpret_cast<std::uint8_t*>(bytes.data() + have), bytes.size() - have);
    if (!n.ok()) return err("Failed to read log file: " + n.error());
    if (*n == 0) break;
    have += *n;
  }
  bytes.resize(have);
  tail.text = unicode::to_valid_utf8_lossy(bytes);
  // The cut may fall inside a line, so everything through the first newline goes, even if the cut
  // happened to fall on a line start. A tail without any newline is kept whole.
  if (tail.truncated) {
    const auto nl = tail.text.find('\n');
    if (nl != std::string::npos) tail.text.erase(0, nl + 1);
  }
  return tail;
}

// O_NOFOLLOW makes a symbolic link fail with ELOOP, or on Linux with ENOTDIR when O_DIRECTORY is
// set too, so a link below Logs is reported as a missing file.
bool not_there(int e) { return e == ENOENT || e == ELOOP || e == ENOTDIR; }

// Opens Logs/<rel> one component at a time, never through a link below Logs, and keeps
// the descriptor only when it is a regular file: whatever a name turns into between a
// check and the open, nothing outside Logs is read. -1 with errno set otherwise.
int open_inside(const stdfs::path& logs, const stdfs::path& rel) {
  // Logs itself may be a link; only the components below it are opened with O_NOFOLLOW.
  int dir = ::open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<stdfs::path> parts(rel.begin(), rel.end());
  for (std::size_t i = 0; dir >= 0 && i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the file type check below
    // then turns it away.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
    const int next = ::openat(dir, parts[i].c_str(), flags);
    // close may overwrite errno, and the caller needs the value from openat.
    const int saved = errno;
    ::close(dir);
    errno = saved;
    dir = next;
  }
  if (dir < 0) return -1;
  struct stat st {};
  if (::fstat(dir, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(dir);
    errno = ENOENT;
    return -1;
  }
  return dir;
}

}  // namespace

// Opens the path as given, links included; the checks of name and place belong to read_log_tail.
Result<Tail> read_file_tail(const stdfs::path& path, std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("Failed to open log file " + fs::display_path(path) + ": " + fs::errno_text(errno));
  FdCloser closer{fd};
  return read_fd_tail(fd, max_bytes);
}

Result<Tail> read_log_tail(const stdfs::path& data_dir, std::string_view rel_path, std::uint64_t max_bytes) {
  HFM_TRY(stdfs::path path, validate_log_path(data_dir, rel_path));
  const stdfs::path logs = data_dir / "Logs";
  HFM_TRY_STATUS(fs::ensure_path_within(logs, path));
#ifdef HFM_TEST_SEAMS
  if (g_before_open) g_before_open();
#endif
  const int fd = open_inside(logs, path.lexically_relative(logs));
  if (fd < 0) {
    // errno still comes from open_inside, so nothing may be called between the two.
    if (not_there(errno)) return err("Log file not found: " + std::string(rel_path));
    return err("Failed to open log file " + fs::display_path(path) + ": " + fs::errno_text(errno));
  }
  FdCloser closer{fd};
  return read_fd_tail(fd, max_bytes);
}

Result<LogContent> read_log_file(const stdfs::path& data_dir, std::string_view rel_path) {
  HFM_TRY(Tail tail, read_log_tail(data_dir, rel_path, kViewerReadLimit));
  LogContent out;
  out.rel_path = std::string(rel_path);
  std::replace(out.rel_path.begin(), out.rel_path.end(), '\\', '/');
  // Counted before the text is moved out. It covers only the tail that was kept, whereas
  // size_bytes is the size of the whole file.
  out.line_count = count_lines(tail.text);
  out.content = std::move(tail.text);
  out.size_bytes = tail.size;
  out.truncated = tail.truncated;
  return out;
}

// An existing folder is no error for create_directories, so this also works before the first log
// is written.
Status open_logs_folder(const stdfs::path& data_dir) {
  const stdfs::path logs = data_dir / "Logs";
  std::error_code ec;
  stdfs::create_directories(logs, ec);
  if (ec) return err("Failed to create Logs directory: " + fs::error_text(ec));
  Status opened = platform::open_folder(logs);
  if (!opened.ok()) return err("Failed to open Logs folder: " + opened.error());
  return {};
}

}  // namespace hfm::game_logs
