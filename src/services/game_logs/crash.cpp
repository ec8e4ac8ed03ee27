/*
 * Condenses the game's logs into one CrashReport. analyze_logs picks a few files from the listing,
 * and scan_file goes through each of them in parallel, marking every line by the keywords it
 * contains and setting aside the lines that show signs of a mod. Once all scans are done, the
 * per-file results are merged in the chosen order and the lines set aside are scored in the shared
 * suspect table. Headline and recommendations are derived last, from the merged flags and the
 * ranked suspects.
 */
#include <algorithm>
#include <array>

#include "foundation/task/task.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/game_logs/game_logs.hpp"
#include "services/game_logs/matcher.hpp"
#include "services/game_logs/suspects.hpp"
#include "services/game_logs/text.hpp"

namespace hfm::game_logs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kMaxMainFiles = 6;
constexpr std::size_t kMaxFallbackFiles = 4;
// How many lines after an error line still count as its context, where stack lines are searched
// for mods.
constexpr int kContextLines = 25;
constexpr std::size_t kMaxSummaryBytes = 240;

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Only the end of the lower-cased path is compared, so "old/Client-Main.log" is a main log too.
// Crash files qualify whatever their name.
bool is_main_log(const GameLogFile& f) {
  if (f.is_crash) return true;
  const std::string lower = detail::lower(f.rel_path);
  for (std::string_view end : {"client-main.log", "client-main.txt", "server-main.log", "server-main.txt"})
    if (ends_with(lower, end)) return true;
  return false;
}

// The order of the result matters: analyze_logs takes the summary from the first file that has
// one. Without a main or crash log, the first four listed files are used, which are the newest
// because the listing is sorted that way.
std::vector<GameLogFile> choose_files(const std::vector<GameLogFile>& listed) {
  std::vector<GameLogFile> main;
  for (const GameLogFile& f : listed)
    if (is_main_log(f)) main.push_back(f);
  if (main.empty()) {
    return {listed.begin(),
            listed.begin() + static_cast<std::ptrdiff_t>(std::min(kMaxFallbackFiles, listed.size()))};
  }
  // Crash files come first, then newer before older; ties keep the listing's order. The limit is
  // applied after the sort, so with seven crash files and one client log the six newest crash
  // files are kept and the client log is dropped.
  std::stable_sort(main.begin(), main.end(), [](const GameLogFile& a, const GameLogFile& b) {
    if (a.is_crash != b.is_crash) return a.is_crash;
    return a.modified_ms > b.modified_ms;
  });
  if (main.size() > kMaxMainFiles) main.resize(kMaxMainFiles);
  return main;
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// Used twice: for the findings of one file, and for the total over all files that headline and
// recommendations read.
struct Analysis {
  bool crash = false;
  std::size_t error_lines = 0;
  std::optional<std::string> summary;
  bool missing_method = false, missing_dependency = false, harmony = false, asset = false, memory = false;
};

// The texts the line rules look for, found in one pass over the lower-cased line.
enum Keyword : std::uint32_t {
  // Each value is both the index of its text in keywords() and a bit number in scan_file's 32-bit
  // mask. The two lists must keep the same order and hold at most 32 entries.
  kFatalTag,
  kUnhandled,
  kErrorTag,
  kExceptionColon,
  kFailedToLoadMod,
  kCouldNotLoad,
  kException,
  kFailedToLoad,
  kMissingMethod,
  kMissingField,
  kTypeLoad,
  kMethodNotFound,
  kMissingDependency,
  kRequiresMod,
  kHarmony,
  kOutOfMemory,
  kOpenGl,
  kGlError,
  kAssets,
};

// Built once on first use; initialization of a local static is thread-safe, so the parallel scans
// can share it. The texts must be in lower case, as build() gives every capital letter the class
// of its small one.
const detail::Matcher& keywords() {
  static const detail::Matcher matcher = [] {
    detail::Matcher m(true);
    const char* texts[] = {"[fatal]",
                           "unhandled exception",
                           "[error]",
                           "exception:",
                           "failed to load mod",
                           "could not load file or assembly",
                           "exception",
                           "failed to load",
                           "missingmethodexception",
                           "missingfieldexception",
                           "typeloadexception",
                           "method not found",
                           "missing dependency",
                           "requires mod",
                           "harmony",
                           "outofmemoryexception",
                           "opengl",
                           "glerror",
                           "assets/"};
    for (std::uint32_t i = 0; i < std::size(texts); ++i) m.add(texts[i], i);
    m.build();
    return m;
  }();
  return matcher;
}

// One file's share of the analysis: what its lines say, and the signs of mods in the
// lines that rule 7 selects, to be scored in order afterwards.
struct FileScan {
  // Stays false for a file that could not be read or is blank; the merge then skips it.
  bool read = false;
  // Selected::line points into this string, so it must be neither changed nor moved once the scan
  // has begun.
  std::string text;
  Analysis a;
  struct Selected {
    std::string_view line;
    detail::LineMarks marks;
    detail::SuspectTable::Signs signs;
  };
  std::vector<Selected> selected;
};

// Expects `out.text` to be filled already. It writes only to `out` and its own locals, and takes
// the suspect table as const, because several scans run at the same time.
void scan_file(const GameLogFile& file, const detail::SuspectTable& suspects, FileScan& out) {
  std::string_view text = out.text;
  Analysis& a = out.a;
  const bool crash_file = file.is_crash;
  detail::SuspectTable::Scratch scratch;
  detail::SuspectTable::Signs signs;
  std::string lower;
  int counter = 0;
  bool previous_in_context = false;
  std::size_t start = 0;
  // With <= the last line is handled even without a line feed. A text that ends in one gives a
  // final empty line, which matches no keyword.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    if (nl < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    // ASCII case is ignored by the matcher itself; other text is lower-cased first.
    std::uint32_t found = 0;
    const auto mark = [&](std::uint32_t k) { found |= 1u << k; };
    if (detail::is_ascii(line)) {
      keywords().scan(line, mark);
    } else {
      detail::lower_into(line, lower);
      keywords().scan(lower, mark);
    }
    const auto has = [&](Keyword k) { return (found & (1u << k)) != 0; };
    detail::LineMarks marks;
    // Every fatal line is also an error line. The word "exception" alone makes neither; it needs
    // the colon or one of the other texts.
    marks.fatal = has(kFatalTag) || has(kUnhandled);
    marks.error =
        marks.fatal || has(kErrorTag) || has(kExceptionColon) || has(kFailedToLoadMod) || has(kCouldNotLoad);
    marks.stack = unicode::trim_start(line).starts_with("at ");
    if (marks.fatal) a.crash = true;

    bool in_context = false;
    if (marks.error) {
      ++a.error_lines;
      in_context = true;
      counter = kContextLines;
      // The first error line that is fatal or mentions an exception or a failed load becomes the
      // summary; a plain "[error]" line is only counted. Above 240 bytes it is cut at 237, which
      // leaves three for the ellipsis.
      if (!a.summary && (marks.fatal || has(kException) || has(kFailedToLoad))) {
        const std::string_view trimmed = unicode::trim(line);
        a.summary = trimmed.size() > kMaxSummaryBytes
                        ? detail::cut_with_ellipsis(trimmed, kMaxSummaryBytes - 3)
                        : std::string(trimmed);
      }
    } else if (previous_in_context) {
      // An error line sets the counter to 25, so the next 25 lines without an error are in context
      // while it falls to 0, and the 26th is not. A further error line starts the count again.
      in_context = counter > 0;
      counter = std::max(0, counter - 1);
    }
    previous_in_context = in_context;

    if (has(kMissingMethod) || has(kMissingField) || has(kTypeLoad) || has(kMethodNotFound))
      a.missing_method = true;
    if (has(kMissingDependency) || has(kCouldNotLoad) || has(kRequiresMod)) a.missing_dependency = true;
    if (has(kHarmony)) a.harmony = true;
    if (has(kOutOfMemory) || has(kOpenGl) || has(kGlError)) a.memory = true;
    // The path text alone is no sign of trouble, so it counts only on an error line.
    if (marks.error && has(kAssets)) a.asset = true;

    // In a crash file every line is searched for mods; elsewhere only error lines and the stack
    // lines in their context are.
    if (marks.error || (marks.stack && in_context) || crash_file) {
      suspects.find_signs(line, marks, scratch, signs);
      if (!signs.empty()) out.selected.push_back({line, marks, std::move(signs)});
    }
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
  // The general advice below is given only when no specific one applied.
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

// The cases go from strongest to weakest, and the first that holds wins. The suspects must already
// be ranked, since the front one is named as the top.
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
  detail::SuspectTable suspects(installed);
  const std::vector<GameLogFile> chosen = choose_files(listed);
  // The files are read and scanned side by side; their findings are then taken in order,
  // so the report is the same as from one file after the other.
  std::vector<FileScan> scans(chosen.size());
  task::LoopOptions side_by_side;
  side_by_side.workers = chosen.size();
  task::parallel_for(chosen.size(), side_by_side, [&](std::size_t i) {
    const GameLogFile& file = chosen[i];
    auto tail = read_log_tail(data_dir, file.rel_path, kAnalysisReadLimit);
    // A file that cannot be read, for instance because it vanished after the listing, is left out
    // instead of failing the report.
    if (!tail.ok() || unicode::is_blank(tail->text)) return;
    scans[i].read = true;
    scans[i].text = std::move(tail->text);
    scan_file(file, suspects, scans[i]);
  });
  Analysis a;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const FileScan& scan = scans[i];
    if (!scan.read) continue;
    report.analyzed_files.push_back(chosen[i].rel_path);
    // A crash file counts as a crash even if none of its lines is marked fatal.
    a.crash = a.crash || chosen[i].is_crash || scan.a.crash;
    a.error_lines += scan.a.error_lines;
    if (!a.summary) a.summary = scan.a.summary;
    a.missing_method = a.missing_method || scan.a.missing_method;
    a.missing_dependency = a.missing_dependency || scan.a.missing_dependency;
    a.harmony = a.harmony || scan.a.harmony;
    a.asset = a.asset || scan.a.asset;
    a.memory = a.memory || scan.a.memory;
    // The table must know the current file before that file's lines are scored.
    suspects.begin_file(chosen[i].rel_path, chosen[i].is_crash);
    for (const FileScan::Selected& s : scan.selected) suspects.score(s.line, s.marks, s.signs);
  }
  report.suspects = suspects.ranked();
  report.crash_detected = a.crash;
  report.exception_summary = a.summary;
  report.recommendations = recommendations(a, !report.suspects.empty());
  report.headline = headline(a, report.suspects);
  return report;
}

}  // namespace hfm::game_logs
