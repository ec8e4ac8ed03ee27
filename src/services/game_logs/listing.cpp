/*
 * Collects the log files below the Logs folder and returns them in a fixed order. list_log_files
 * starts walk_logs at the root; the walk calls itself for subfolders and appends to one shared
 * vector, which is what makes the file limit hold for the whole tree. Sorting happens only after
 * the walk has ended.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "foundation/fs/error_text.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/game_logs/game_logs.hpp"
#include "services/game_logs/text.hpp"

namespace hfm::game_logs {
namespace {

namespace stdfs = std::filesystem;

// Times before 1970 become 0, as the result is unsigned. 1 s and 500000000 ns give 1000 + 500 =
// 1500.
std::uint64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Takes the lower-cased relative path, so folder names count as well. The first match wins:
// "client-crash.log" is "crash", not "client".
std::string category_of(const std::string& lower) {
  if (lower.find("crash") != std::string::npos) return "crash";
  if (lower.find("client") != std::string::npos) return "client";
  if (lower.find("server") != std::string::npos) return "server";
  return "other";
}

Status walk_logs(const stdfs::path& root, const stdfs::path& dir, int depth, std::vector<GameLogFile>& out) {
  // Logs itself is depth 0, so a/b/c/x.log is still listed, while a file one folder deeper is not.
  if (depth > kMaxWalkDepth || out.size() >= kMaxListedFiles) return {};
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  // Only Logs itself must be readable: a subfolder that is not is passed over, and
  // what could be read of one is kept.
  if (ec && depth > 0) return {};
  if (ec) return err("Failed to read Logs directory " + fs::display_path(dir) + ": " + fs::error_text(ec));
  const std::string root_text = root.string();
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (out.size() >= kMaxListedFiles) return {};
    const stdfs::path path = it->path();
    struct stat st {};
    // lstat describes a link itself, not its target, so links can be skipped below and cannot lead
    // the walk out of Logs or into a loop. An entry that has vanished is passed over.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      HFM_TRY_STATUS(walk_logs(root, path, depth + 1, out));
      continue;
    }
    const std::string text = path.string();
    if (!has_log_extension(text) || !fs::ensure_path_within(root, path).ok()) continue;
    // Makes sure the root is a true prefix with at least one character after the separator, so the
    // substr below stays in range.
    if (text.size() <= root_text.size() + 1 || text.compare(0, root_text.size(), root_text) != 0) continue;
    std::string rel = unicode::to_valid_utf8_lossy(std::string_view(text).substr(root_text.size() + 1));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    GameLogFile file;
    const std::string name = path.filename().string();
    // A name that is not valid UTF-8 is replaced by the relative path, which has already been
    // repaired.
    file.filename = unicode::is_valid_utf8(name) ? name : rel;
    file.size_bytes = static_cast<std::uint64_t>(st.st_size);
    file.modified_ms = modified_ms(st);
    const std::string lower = unicode::to_lower(rel);
    file.category = category_of(lower);
    file.is_crash = file.category == "crash";
    file.rel_path = std::move(rel);
    out.push_back(std::move(file));
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops and the
  // error shows up only here.
  if (ec && depth == 0)
    return err("Failed to read Logs directory " + fs::display_path(dir) + ": " + fs::error_text(ec));
  return {};
}

}  // namespace

Result<std::vector<GameLogFile>> list_log_files(const std::filesystem::path& data_dir) {
  const stdfs::path logs = data_dir / "Logs";
  std::error_code ec;
  if (!stdfs::is_directory(logs, ec)) return std::vector<GameLogFile>{};
  std::vector<GameLogFile> out;
  HFM_TRY_STATUS(walk_logs(logs, logs, 0, out));
  if (out.size() > 1) {
    // Each path is lower-cased once instead of in every comparison. The comparator reads `out`
    // through the indexes, so the files may be moved only after the sort.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(unicode::to_lower(out[i].rel_path), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      const GameLogFile& x = out[a.second];
      const GameLogFile& y = out[b.second];
      if (x.modified_ms != y.modified_ms) return x.modified_ms > y.modified_ms;
      if (x.is_crash != y.is_crash) return x.is_crash;
      return a.first < b.first;
    });
    std::vector<GameLogFile> sorted;
    sorted.reserve(out.size());
    for (const auto& key : keys) sorted.push_back(std::move(out[key.second]));
    out = std::move(sorted);
  }
  return out;
}

}  // namespace hfm::game_logs
