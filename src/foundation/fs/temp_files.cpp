/*
 * Finds and deletes temporary files whose writing process has died. The process id is parsed from
 * the file name and tested for life before anything is removed. Folders outside the usual places
 * are recorded in a list file by a note object for as long as it lives, and a sweep scans the
 * listed folders and then trims the list. One mutex covers both the list file and the in-memory
 * record of running writes.
 */
#include "foundation/fs/temp_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include "foundation/fs/atomic_write.hpp"

namespace hfm::fs {
namespace stdfs = std::filesystem;

namespace {

bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Guards every read-change-write of a list, and the folders of this process's own
// writes, which a sweep leaves on the list.
std::mutex g_list_mu;
// Holds one entry per live note, duplicates included: with two writes into the same folder, the
// folder stays listed until the second note is gone.
std::vector<stdfs::path> g_running;

// The list: absolute folder paths, each ended by a NUL (which no path holds).
std::vector<stdfs::path> read_list(const stdfs::path& list) {
  // A missing or unreadable file gives an empty list, and text after the last NUL is ignored.
  std::ifstream in(list, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<stdfs::path> out;
  for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
    out.emplace_back(text.substr(at, end - at));
  return out;
}

void write_list(const stdfs::path& list, const std::vector<stdfs::path>& folders) {
  std::error_code ec;
  if (folders.empty()) {
    stdfs::remove(list, ec);
    return;
  }
  std::string text;
  for (const stdfs::path& f : folders) text += f.native() + '\0';
  (void)write_file_atomically(list, text);
}

}  // namespace

// Signal 0 tests only whether the process exists; EPERM means it does.
bool process_running(long pid) {
  // The check for a positive id matters because kill treats 0 and negative ids as process groups.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::optional<long> temp_file_owner(std::string_view name) {
  if (name.ends_with(".tmp")) {
    name.remove_suffix(4);
  } else if (name.ends_with(".part")) {
    name.remove_suffix(5);
  } else {
    return std::nullopt;
  }
  // ".{name}.{pid}.{16 hex}": the hex digits, then the pid, then a non-empty name.
  if (name.size() < 1 + 1 + 1 + 1 + 1 + 16 || name.front() != '.') return std::nullopt;
  const std::string_view hex = name.substr(name.size() - 16);
  name.remove_suffix(16);
  if (!is_lower_hex(hex) || !name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  // Searching from the end lets the name itself hold dots: ".a.zip.123" splits at index 6 into
  // ".a.zip" and "123". An index below 2 would leave no name after the leading dot.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  const std::string_view digits = name.substr(dot + 1);
  // Nine digits at most keep the sum below from overflowing, and a leading zero is refused.
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

std::size_t remove_leftover_temp_files(const stdfs::path& folder, int depth) {
  std::size_t removed = 0;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code st_ec;
    // The status is that of the entry itself, so a symbolic link is neither a directory nor a
    // regular file here and is passed over.
    const auto st = it->symlink_status(st_ec);
    if (st_ec) continue;
    if (stdfs::is_directory(st)) {
      if (depth > 0) removed += remove_leftover_temp_files(it->path(), depth - 1);
      continue;
    }
    if (!stdfs::is_regular_file(st)) continue;
    const auto pid = temp_file_owner(it->path().filename().native());
    // A file whose id now belongs to some other live process is kept as well.
    if (!pid || *pid == ::getpid() || process_running(*pid)) continue;
    std::error_code rm_ec;
    if (stdfs::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

WriteFolderNote::WriteFolderNote(stdfs::path list, stdfs::path folder) : list_(std::move(list)) {
  std::error_code ec;
  // Entries are compared as plain paths, so each folder is made absolute and normalized first;
  // otherwise one folder could be listed under two spellings.
  folder_ = stdfs::absolute(folder, ec).lexically_normal();
  if (ec) folder_ = folder.lexically_normal();
  if (!folder_.has_filename() && folder_.has_parent_path()) folder_ = folder_.parent_path();  // "x/." is x
  std::lock_guard lock(g_list_mu);
  g_running.push_back(folder_);
  std::vector<stdfs::path> folders = read_list(list_);
  if (std::find(folders.begin(), folders.end(), folder_) != folders.end()) return;
  folders.push_back(folder_);
  write_list(list_, folders);
}

WriteFolderNote::~WriteFolderNote() {
  std::lock_guard lock(g_list_mu);
  // Takes out a single entry, the one that the constructor added; other notes for the same folder
  // keep theirs.
  g_running.erase(std::find(g_running.begin(), g_running.end(), folder_));
  if (std::find(g_running.begin(), g_running.end(), folder_) != g_running.end()) return;
  std::vector<stdfs::path> folders = read_list(list_);
  std::erase(folders, folder_);
  write_list(list_, folders);
}

std::size_t sweep_noted_write_folders(const stdfs::path& list) {
  std::lock_guard lock(g_list_mu);
  std::vector<stdfs::path> folders = read_list(list);
  if (folders.empty()) return 0;
  std::size_t removed = 0;
  for (const stdfs::path& f : folders) removed += remove_leftover_temp_files(f);
  std::erase_if(folders, [](const stdfs::path& f) {
    return std::find(g_running.begin(), g_running.end(), f) == g_running.end();
  });
  write_list(list, folders);
  return removed;
}

}  // namespace hfm::fs
