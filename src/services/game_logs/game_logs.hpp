#pragma once
// The game's Logs folder: listing, bounded reading of one log, and the crash analysis
// that names the installed mods most likely behind recent errors.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"
#include "services/local_mods/local_mods.hpp"

namespace hfm::game_logs {

struct GameLogFile {
  std::string filename;
  std::string rel_path;  // below Logs, "/" between components
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_ms = 0;
  bool is_crash = false;
  std::string category;  // "crash", "client", "server" or "other"

  bool operator==(const GameLogFile&) const = default;
};

inline auto json_record(json::Tag<GameLogFile>) {
  using json::field;
  using F = GameLogFile;
  return json::record<F>("GameLogFile", field("filename", &F::filename), field("relPath", &F::rel_path),
                         field("sizeBytes", &F::size_bytes), field("modifiedMs", &F::modified_ms),
                         field("isCrash", &F::is_crash), field("category", &F::category));
}

struct LogContent {
  std::string rel_path;
  std::string content;
  std::uint64_t size_bytes = 0;  // the whole file's
  bool truncated = false;
  std::uint64_t line_count = 0;
};

inline auto json_record(json::Tag<LogContent>) {
  using json::field;
  using C = LogContent;
  return json::record<C>("LogContent", field("relPath", &C::rel_path), field("content", &C::content),
                         field("sizeBytes", &C::size_bytes), field("truncated", &C::truncated),
                         field("lineCount", &C::line_count));
}

struct CrashSuspect {
  std::string modid;
  std::string mod_name;
  std::optional<std::string> filename;  // none for a tag that names no installed mod
  std::optional<bool> enabled;
  std::string confidence;  // "high", "medium" or "low"
  std::vector<std::string> reasons;
  std::vector<std::string> sample_lines;

  bool operator==(const CrashSuspect&) const = default;
};

inline auto json_record(json::Tag<CrashSuspect>) {
  using json::field;
  using S = CrashSuspect;
  return json::record<S>("CrashSuspect", field("modid", &S::modid), field("modName", &S::mod_name),
                         field("filename", &S::filename), field("enabled", &S::enabled),
                         field("confidence", &S::confidence), field("reasons", &S::reasons),
                         field("sampleLines", &S::sample_lines));
}

struct CrashReport {
  bool crash_detected = false;
  std::string headline;
  std::optional<std::string> exception_summary;
  std::vector<std::string> analyzed_files;
  std::vector<CrashSuspect> suspects;
  std::vector<std::string> recommendations;
};

inline auto json_record(json::Tag<CrashReport>) {
  using json::field;
  using R = CrashReport;
  return json::record<R>("CrashReport", field("crashDetected", &R::crash_detected),
                         field("headline", &R::headline), field("exceptionSummary", &R::exception_summary),
                         field("analyzedFiles", &R::analyzed_files), field("suspects", &R::suspects),
                         field("recommendations", &R::recommendations));
}

inline constexpr std::uint64_t kViewerReadLimit = 4'194'304;
inline constexpr std::uint64_t kAnalysisReadLimit = 2'097'152;
inline constexpr int kMaxWalkDepth = 3;
inline constexpr std::size_t kMaxListedFiles = 300;

// The files under data_dir/Logs (depths 0 to 3, at most 300, links and unreadable
// subfolders skipped), newest first, then crash files, then by lower-cased path. No
// Logs folder: an empty list. "Failed to read Logs directory {}: {}" (Logs itself).
Result<std::vector<GameLogFile>> list_log_files(const std::filesystem::path& data_dir);

// The extension after the final component's last "." (not a leading one) is "log" or
// "txt" in any ASCII case.
bool has_log_extension(std::string_view path);

// data_dir/Logs/<the trimmed path's components>. "Log path cannot be empty",
// "Log path must be relative", "Invalid log path", "Invalid UTF-8 in log path",
// "Log path uses a reserved system name", "Log file must have a .log or .txt extension".
Result<std::filesystem::path> validate_log_path(const std::filesystem::path& data_dir,
                                                std::string_view rel_path);

struct Tail {
  std::string text;  // invalid UTF-8 replaced; starts on a whole line when truncated
  std::uint64_t size = 0;
  bool truncated = false;
};
// At most the last `max_bytes` of the file, however much it grows while being read.
// "Failed to open log file {}: {}", "Failed to stat log file: {}",
// "Failed to seek log file: {}", "Failed to read log file: {}".
Result<Tail> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes);

// The tail of one log named below data_dir/Logs, refused when its path leaves Logs or
// passes a link below it (the opened file is checked, not the name). "Log file not found: {}" besides the
// path, guard and read messages.
Result<Tail> read_log_tail(const std::filesystem::path& data_dir, std::string_view rel_path,
                           std::uint64_t max_bytes);

// The viewer's read: read_log_tail's last 4 MiB of one log.
Result<LogContent> read_log_file(const std::filesystem::path& data_dir, std::string_view rel_path);

// Creates data_dir/Logs when missing and opens it in the file manager.
// "Failed to create Logs directory: {}", "Failed to open Logs folder: {}".
Status open_logs_folder(const std::filesystem::path& data_dir);

// Reads the newest main and crash logs and names the suspects among `installed`.
// Fails only with the listing's message.
Result<CrashReport> analyze_logs(const std::filesystem::path& data_dir,
                                 const std::vector<local_mods::LocalMod>& installed);

}  // namespace hfm::game_logs
