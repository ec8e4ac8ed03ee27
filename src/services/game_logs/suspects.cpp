/*
 * Scores installed mods, and tags that belong to none of them, by how strongly log lines point to
 * them. The constructor turns the mods into lookup keys and search patterns; find_signs reads only
 * these and writes to its caller's buffers, so lines can be examined in parallel. Scoring changes
 * the table and runs in sequence: begin_file, then score for the lines of that file, and ranked
 * once the files are done. The keys point into the vector given to the constructor, which must
 * outlive the scoring unchanged.
 */
#include "services/game_logs/suspects.hpp"

#include <algorithm>
#include <array>

#include "foundation/unicode/unicode.hpp"
#include "services/game_logs/text.hpp"

namespace hfm::game_logs::detail {
namespace {

// Compared with lower-cased tags, so entries must be lower case. A mod whose id is listed here
// gets no points from its tag, but a mention in an error line can still reach it.
constexpr std::array<std::string_view, 19> kGameMarkers{
    "chat",     "game",     "core",     "error",        "fatal",    "event",   "debug",
    "audit",    "build",    "client",   "server",       "dotnet",   "warning", "verbose",
    "worldgen", "survival", "creative", "notification", "hollowfen"};

constexpr std::size_t kMaxReasons = 4;
constexpr std::size_t kMaxSamples = 4;
constexpr std::size_t kMaxSampleBytes = 220;
constexpr std::size_t kMaxSuspects = 8;

// Invalid UTF-8 gives an empty stem, which is too short to become a pattern. Only the last
// extension goes: "a.1.zip" gives "a.1".
std::string file_stem(const std::string& filename) {
  if (!unicode::is_valid_utf8(filename)) return {};
  const auto dot = filename.rfind('.');
  if (dot == std::string::npos || dot == 0) return filename;  // ".zip" is its own stem
  return filename.substr(0, dot);
}

}  // namespace

SuspectTable::SuspectTable(const std::vector<local_mods::LocalMod>& installed) {
  for (const local_mods::LocalMod& mod : installed) {
    const std::string_view id = unicode::trim(mod.modid);
    // A mod without an id gets no key at all, so its name and filename are not searched either.
    if (id.empty()) continue;
    keys_.push_back({lower(id), fold_alnum_lower(mod.modid), fold_alnum_lower(mod.name),
                     fold_alnum_lower(file_stem(mod.filename)), &mod});
  }
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // try_emplace keeps the first key, so among mods with the same id the one listed earliest owns
    // the tag.
    by_id_lower_.try_emplace(keys_[i].id_lower, i);
    by_id_fold_.try_emplace(keys_[i].id_fold, i);
    const auto id = static_cast<std::uint32_t>(i);
    // Folded lines have no word borders, so a short pattern would turn up inside ordinary words.
    // The limits count bytes: the id "Rope" gets no pattern, "Stone_Paths" is searched as
    // "stonepaths".
    if (keys_[i].id_fold.size() >= 5) mentions_.add(keys_[i].id_fold, id);
    if (keys_[i].name_fold.size() >= 6) mentions_.add(keys_[i].name_fold, id);
    if (keys_[i].stem_fold.size() >= 6) mentions_.add(keys_[i].stem_fold, id);
  }
  mentions_.build();
  entry_of_key_.assign(keys_.size(), std::string::npos);
}

SuspectTable::~SuspectTable() = default;

// "[Stone Paths] [Error] [StonePaths] x" gives only "stonepaths": the first text holds a blank and
// the second is a game marker. A bracket that is never closed ends the search, and a repeated tag
// is returned each time.
void line_tags(std::string_view line, std::vector<std::string>& tags) {
  tags.clear();
  // Keeps its capacity from call to call, and being per thread it is not shared by lines scanned
  // at the same time.
  thread_local std::string tag;
  std::size_t pos = 0;
  for (;;) {
    const auto open = line.find('[', pos);
    if (open == std::string_view::npos) break;
    const auto close = line.find(']', open + 1);
    if (close == std::string_view::npos) break;
    pos = close + 1;
    const std::string_view raw = unicode::trim(line.substr(open + 1, close - open - 1));
    // Lower-casing adds no blank, so a blank seen here already rules the text out.
    if (raw.empty() || raw.find_first_of(" \t") != std::string_view::npos) continue;
    lower_into(raw, tag);
    // Measured after lower-casing, which can change the byte length of non-ASCII text.
    if (tag.size() > 64) continue;
    if (std::find(kGameMarkers.begin(), kGameMarkers.end(), tag) != kGameMarkers.end()) continue;
    tags.push_back(tag);
  }
}

// If the exact and the folded id lead to different mods, the one listed earlier wins, not the
// exact one: keys 4 and 2 give 2. The "none" value is larger than any key, so std::min needs no
// special case.
std::size_t SuspectTable::find_tag_owner(const std::string& tag) const {
  std::size_t best = keys_.size();
  if (auto it = by_id_lower_.find(tag); it != by_id_lower_.end()) best = it->second;
  if (auto it = by_id_fold_.find(fold_alnum_lower(tag)); it != by_id_fold_.end())
    best = std::min(best, it->second);
  return best;
}

// Mods with the same lower-cased id share one entry, which describes the one that scored first.
// The reference holds only until another entry is created, because entries_ may then reallocate.
SuspectTable::Entry& SuspectTable::entry_for_mod(std::size_t key) {
  if (entry_of_key_[key] != std::string::npos) return entries_[entry_of_key_[key]];
  const MatchKeys& keys = keys_[key];
  auto [it, fresh] = entry_index_.try_emplace(keys.id_lower, entries_.size());
  if (fresh) {
    Entry e;
    e.suspect.modid = keys.mod->modid;
    e.suspect.mod_name = keys.mod->name;
    e.suspect.filename = keys.mod->filename;
    e.suspect.enabled = keys.mod->enabled;
    entries_.push_back(std::move(e));
  }
  entry_of_key_[key] = it->second;
  return entries_[it->second];
}

// Cannot run into the entry of an installed mod: a tag equal to a lower-cased id would have found
// its owner in find_tag_owner.
SuspectTable::Entry& SuspectTable::entry_for_tag(const std::string& tag) {
  auto [it, fresh] = entry_index_.try_emplace(tag, entries_.size());
  if (fresh) {
    Entry e;
    e.suspect.modid = tag;
    e.suspect.mod_name = tag;
    entries_.push_back(std::move(e));
  }
  return entries_[it->second];
}

void SuspectTable::add_reason(Entry& e, const std::string& reason) {
  auto& reasons = e.suspect.reasons;
  if (reasons.size() >= kMaxReasons || std::find(reasons.begin(), reasons.end(), reason) != reasons.end())
    return;
  reasons.push_back(reason);
}

void SuspectTable::add_sample_line(Entry& e, std::string_view line) {
  auto& samples = e.suspect.sample_lines;
  if (samples.size() >= kMaxSamples) return;
  const std::string_view trimmed = unicode::trim(line);
  if (trimmed.empty()) return;
  // The three dots come on top of the limit passed, so 217 keeps the sample within 220 bytes.
  std::string sample = trimmed.size() > kMaxSampleBytes ? cut_with_ellipsis(trimmed, kMaxSampleBytes - 3)
                                                        : std::string(trimmed);
  // Compared after the cut, so long lines that differ only beyond it count as one sample.
  if (std::find(samples.begin(), samples.end(), sample) == samples.end())
    samples.push_back(std::move(sample));
}

// Must run before the first score of a file; the reason texts are built once here instead of for
// each line.
void SuspectTable::begin_file(std::string_view rel_path, bool crash_file) {
  rel_path_ = std::string(rel_path);
  crash_file_ = crash_file;
  logged_fatal_ = "Logged a fatal error in " + rel_path_;
  logged_error_ = "Logged an error in " + rel_path_;
  in_stack_ = "Appears in crash/error stack trace in " + rel_path_;
  in_message_ = "Referenced in error message in " + rel_path_;
}

void SuspectTable::find_signs(std::string_view line, const LineMarks& marks, Scratch& scratch,
                              Signs& out) const {
  out.tags.clear();
  out.mentions.clear();
  if (line.find('[') != std::string_view::npos) {
    line_tags(line, scratch.tags);
    for (std::string& tag : scratch.tags) {
      const std::size_t owner = find_tag_owner(tag);
      // The tag of an installed mod counts on any line given; an unknown one needs an error line
      // and at least 3 bytes.
      if (owner < keys_.size() || (marks.error && tag.size() >= 3))
        out.tags.emplace_back(owner < keys_.size() ? owner : std::string::npos, std::move(tag));
    }
  }
  if (!marks.error && !marks.stack) return;
  fold_alnum_lower_into(line, scratch.folded);
  if (scratch.folded.empty()) return;
  mentions_.scan(scratch.folded, [&](std::uint32_t key) { out.mentions.push_back(key); });
  // One mod can be hit by its id, name and stem, or several times by one of them. Sorting and
  // removing repeats makes each key count once per line.
  std::sort(out.mentions.begin(), out.mentions.end());
  out.mentions.erase(std::unique(out.mentions.begin(), out.mentions.end()), out.mentions.end());
}

// Tags and mentions add up: a fatal error line outside a stack trace that carries a mod's tag once
// gives it 35 + 12 = 47, or 141 in a crash file.
void SuspectTable::score(std::string_view line, const LineMarks& marks, const Signs& signs) {
  const int m = crash_file_ ? 3 : 1;
  for (const auto& [owner, tag] : signs.tags) {
    if (owner != std::string::npos) {
      Entry& e = entry_for_mod(owner);
      e.score += (marks.fatal ? 35 : 15) * m;
      add_reason(e, marks.fatal ? logged_fatal_ : logged_error_);
      add_sample_line(e, line);
    } else {
      Entry& e = entry_for_tag(tag);
      e.score += crash_file_ ? 30 : 10;
      // Checked here as well, to avoid building a text that add_reason would drop.
      if (e.suspect.reasons.size() < kMaxReasons) add_reason(e, "Logged [" + tag + "] error in " + rel_path_);
      add_sample_line(e, line);
    }
  }
  for (std::uint32_t key : signs.mentions) {
    Entry& e = entry_for_mod(key);
    e.score += (marks.stack ? 20 : 12) * m;
    add_reason(e, marks.stack ? in_stack_ : in_message_);
    add_sample_line(e, line);
  }
}

std::vector<CrashSuspect> SuspectTable::ranked() const {
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const Entry& e : entries_) order.push_back(&e);
  // Ties go by name, and equal names keep their order of creation, so the same input gives the
  // same list.
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    if (a->score != b->score) return a->score > b->score;
    return a->suspect.mod_name < b->suspect.mod_name;
  });
  std::vector<CrashSuspect> out;
  for (std::size_t i = 0; i < order.size() && i < kMaxSuspects; ++i) {
    CrashSuspect s = order[i]->suspect;
    const std::int32_t score = order[i]->score;
    // One tagged line that is not fatal gives 15, "low"; in a crash file it gives 45, "medium"; a
    // fatal one there gives 105, "high".
    s.confidence = score >= 50 ? "high" : score >= 20 ? "medium" : "low";
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace hfm::game_logs::detail
