#include <algorithm>
#include <array>

#include "foundation/fs/path_guard.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/game_logs/game_logs.hpp"
#include "services/game_logs/suspects.hpp"
#include "services/game_logs/text.hpp"

namespace hfm::game_logs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kMaxMainFiles = 6;
constexpr std::size_t kMaxFallbackFiles = 4;
constexpr int kContextLines = 25;
constexpr std::size_t kMaxSummaryBytes = 240;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool is_main_log(const GameLogFile& f) {
  if (f.is_crash) return true;
  const std::string lower = detail::lower(f.rel_path);
  for (std::string_view end : {"client-main.log", "client-main.txt", "server-main.log", "server-main.txt"})
    if (ends_with(lower, end)) return true;
  return false;
}

std::vector<GameLogFile> choose_files(const std::vector<GameLogFile>& listed) {
  std::vector<GameLogFile> main;
  for (const GameLogFile& f : listed)
    if (is_main_log(f)) main.push_back(f);
  if (main.empty()) {
    return {listed.begin(),
            listed.begin() + static_cast<std::ptrdiff_t>(std::min(kMaxFallbackFiles, listed.size()))};
  }
  std::stable_sort(main.begin(), main.end(), [](const GameLogFile& a, const GameLogFile& b) {
    if (a.is_crash != b.is_crash) return a.is_crash;
    return a.modified_ms > b.modified_ms;
  });
  if (main.size() > kMaxMainFiles) main.resize(kMaxMainFiles);
  return main;
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

struct Analysis {
  bool crash = false;
  std::size_t error_lines = 0;
  std::optional<std::string> summary;
  bool missing_method = false, missing_dependency = false, harmony = false, asset = false, memory = false;
};

void scan_file(std::string_view text, const GameLogFile& file, Analysis& a, detail::SuspectTable& suspects) {
  const bool crash_file = file.is_crash;
  const int m = crash_file ? 3 : 1;
  int counter = 0;
  bool previous_in_context = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    if (nl < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string lower = detail::lower(line);
    detail::LineMarks marks;
    marks.fatal = contains(lower, "[fatal]") || contains(lower, "unhandled exception");
    marks.error = marks.fatal || contains(lower, "[error]") || contains(lower, "exception:") ||
                  contains(lower, "failed to load mod") || contains(lower, "could not load file or assembly");
    marks.stack = unicode::trim_start(line).starts_with("at ");
    if (marks.fatal) a.crash = true;

    bool in_context = false;
    if (marks.error) {
      ++a.error_lines;
      in_context = true;
      counter = kContextLines;
      if (!a.summary && (marks.fatal || contains(lower, "exception") || contains(lower, "failed to load"))) {
        const std::string_view trimmed = unicode::trim(line);
        a.summary = trimmed.size() > kMaxSummaryBytes
                        ? detail::cut_with_ellipsis(trimmed, kMaxSummaryBytes - 3)
                        : std::string(trimmed);
      }
    } else if (previous_in_context) {
      in_context = counter > 0;
      counter = std::max(0, counter - 1);
    }
    previous_in_context = in_context;

    if (contains(lower, "missingmethodexception") || contains(lower, "missingfieldexception") ||
        contains(lower, "typeloadexception") || contains(lower, "method not found"))
      a.missing_method = true;
    if (contains(lower, "missing dependency") || contains(lower, "could not load file or assembly") ||
        contains(lower, "requires mod"))
      a.missing_dependency = true;
    if (contains(lower, "harmony")) a.harmony = true;
    if (contains(lower, "outofmemoryexception") || contains(lower, "opengl") || contains(lower, "glerror"))
      a.memory = true;
    if (marks.error && contains(lower, "assets/")) a.asset = true;

    if (marks.error || (marks.stack && in_context) || crash_file)
      suspects.search_line(line, marks, file.rel_path, crash_file, m);
  }
}

std::vector<std::string> recommendations(const Analysis& a, bool any_suspect) {
  std::vector<std::string> out;
  if (a.missing_method)
    out.emplace_back(
        "A MissingMethod/TypeLoad error usually means a mod was built for a different Hollowfen version. "
        "Check for "
        "mod updates or disable the suspect mod.");
  if (a.missing_dependency)
    out.emplace_back(
        "A missing dependency or assembly was reported. Verify all required library mods are installed and "
        "enabled.");
  if (a.harmony)
    out.emplace_back(
        "Harmony patching errors often happen when two mods patch the same game method or one mod is "
        "outdated.");
  if (a.asset)
    out.emplace_back(
        "Asset/JSON errors were logged. These are commonly caused by outdated content mods or conflicting "
        "JSON "
        "patches.");
  if (a.memory)
    out.emplace_back(
        "Memory or OpenGL errors were detected. Consider lowering view distance/VRAM settings or checking "
        "GPU "
        "drivers.");
  if (!out.empty()) return out;
  if (any_suspect || a.crash || a.error_lines > 0) {
    out.emplace_back(
        "Try disabling the top suspect mod(s) below and relaunching, or check if an updated version is "
        "available on "
        "Mod DB.");
  } else {
    out.emplace_back("No crashes or fatal errors were found in your recent logs.");
  }
  return out;
}

std::string headline(const Analysis& a, const std::vector<CrashSuspect>& suspects) {
  const std::size_t n = suspects.size();
  if (a.crash && n > 0) {
    return "Crash detected \u2014 " + std::to_string(n) + " likely suspect" + plural(n) +
           " (top: " + suspects.front().mod_name + ")";
  }
  if (a.crash) return "Crash detected in game logs (no specific mod identified)";
  if (n > 0) return "No crash log found, but " + std::to_string(n) + " mod" + plural(n) + " logged errors";
  if (a.error_lines > 0) {
    return "No crash detected (" + std::to_string(a.error_lines) + " error line" + plural(a.error_lines) +
           " found in recent logs)";
  }
  return "All clear \u2014 no recent crashes or mod errors detected";
}

}  // namespace

Result<CrashReport> analyze_logs(const stdfs::path& data_dir,
                                 const std::vector<local_mods::LocalMod>& installed) {
  HFM_TRY(std::vector<GameLogFile> listed, list_log_files(data_dir));
  CrashReport report;
  if (listed.empty()) {
    report.headline = "No game logs found yet";
    report.recommendations = {"Launch Hollowfen at least once to generate logs in HollowfenData/Logs."};
    return report;
  }
  const stdfs::path logs = data_dir / "Logs";
  detail::SuspectTable suspects(installed);
  Analysis a;
  for (const GameLogFile& file : choose_files(listed)) {
    auto path = validate_log_path(data_dir, file.rel_path);
    if (!path.ok() || !fs::ensure_path_within(logs, *path).ok()) continue;
    std::error_code ec;
    if (!stdfs::is_regular_file(*path, ec)) continue;
    auto tail = read_file_tail(*path, kAnalysisReadLimit);
    if (!tail.ok() || unicode::is_blank(tail->text)) continue;
    report.analyzed_files.push_back(file.rel_path);
    if (file.is_crash) a.crash = true;
    scan_file(tail->text, file, a, suspects);
  }
  report.suspects = suspects.ranked();
  report.crash_detected = a.crash;
  report.exception_summary = a.summary;
  report.recommendations = recommendations(a, !report.suspects.empty());
  report.headline = headline(a, report.suspects);
  return report;
}

}  // namespace hfm::game_logs
