#include "foundation/fs/temp_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace hfm::fs {
namespace stdfs = std::filesystem;

namespace {

bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Signal 0 tests only whether the process exists; EPERM means it does.
bool process_running(long pid) {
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
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  const std::string_view digits = name.substr(dot + 1);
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
    const auto st = it->symlink_status(st_ec);
    if (st_ec) continue;
    if (stdfs::is_directory(st)) {
      if (depth > 0) removed += remove_leftover_temp_files(it->path(), depth - 1);
      continue;
    }
    if (!stdfs::is_regular_file(st)) continue;
    const auto pid = temp_file_owner(it->path().filename().native());
    if (!pid || *pid == ::getpid() || process_running(*pid)) continue;
    std::error_code rm_ec;
    if (stdfs::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

}  // namespace hfm::fs
