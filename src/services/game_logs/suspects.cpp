#include "services/game_logs/suspects.hpp"

#include <algorithm>
#include <array>

#include "foundation/unicode/unicode.hpp"
#include "services/game_logs/text.hpp"

namespace hfm::game_logs::detail {
namespace {

constexpr std::array<std::string_view, 19> kGameMarkers{
    "chat",     "game",     "core",     "error",        "fatal",    "event",   "debug",
    "audit",    "build",    "client",   "server",       "dotnet",   "warning", "verbose",
    "worldgen", "survival", "creative", "notification", "hollowfen"};

constexpr std::size_t kMaxReasons = 4;
constexpr std::size_t kMaxSamples = 4;
constexpr std::size_t kMaxSampleBytes = 220;
constexpr std::size_t kMaxSuspects = 8;

std::string file_stem(const std::string& filename) {
  if (!unicode::is_valid_utf8(filename)) return {};
  const auto dot = filename.rfind('.');
  if (dot == std::string::npos || dot == 0) return filename;  // ".zip" is its own stem
  return filename.substr(0, dot);
}

}  // namespace

// Every folded id, name and file stem long enough to count, found in one pass over a
// folded line (Aho-Corasick): with thousands of installed mods a substring test per
// mod per line would dominate the analysis.
class SuspectTable::Mentions {
 public:
  void add(std::string_view pattern, std::size_t key) {
    int node = 0;
    for (unsigned char c : pattern) {
      auto [it, fresh] = edges_.try_emplace(edge(node, c), static_cast<int>(nodes_.size()));
      if (fresh) nodes_.emplace_back();
      node = it->second;
    }
    nodes_[static_cast<std::size_t>(node)].keys.push_back(key);
  }

  void build() {
    // Breadth-first: failure links, then the nearest failure ancestor with output.
    std::vector<int> queue;
    std::vector<std::vector<std::pair<unsigned char, int>>> children(nodes_.size());
    for (const auto& [k, child] : edges_)
      children[static_cast<std::size_t>(k >> 8)].emplace_back(static_cast<unsigned char>(k & 0xff), child);
    for (const auto& [c, child] : children[0]) {
      (void)c;
      queue.push_back(child);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const int node = queue[head];
      for (const auto& [c, child] : children[static_cast<std::size_t>(node)]) {
        int f = nodes_[static_cast<std::size_t>(node)].fail;
        int next = step_from(f, c);
        Node& n = nodes_[static_cast<std::size_t>(child)];
        n.fail = next;
        const Node& fn = nodes_[static_cast<std::size_t>(next)];
        n.output_link = fn.keys.empty() ? fn.output_link : next;
        queue.push_back(child);
      }
    }
  }

  // Appends the key of every pattern that occurs in `text` (with repeats).
  void find(std::string_view text, std::vector<std::size_t>& out) const {
    if (nodes_.size() == 1) return;
    int node = 0;
    for (unsigned char c : text) {
      node = step_from(node, c);
      for (int o = nodes_[static_cast<std::size_t>(node)].keys.empty()
                       ? nodes_[static_cast<std::size_t>(node)].output_link
                       : node;
           o > 0; o = nodes_[static_cast<std::size_t>(o)].output_link) {
        const auto& keys = nodes_[static_cast<std::size_t>(o)].keys;
        out.insert(out.end(), keys.begin(), keys.end());
      }
    }
  }

 private:
  struct Node {
    int fail = 0;
    int output_link = 0;  // 0: none (the root has no output)
    std::vector<std::size_t> keys;
  };
  static std::uint64_t edge(int node, unsigned char c) { return (static_cast<std::uint64_t>(node) << 8) | c; }
  int step_from(int node, unsigned char c) const {
    for (;;) {
      auto it = edges_.find(edge(node, c));
      if (it != edges_.end()) return it->second;
      if (node == 0) return 0;
      node = nodes_[static_cast<std::size_t>(node)].fail;
    }
  }

  std::vector<Node> nodes_{Node{}};
  std::unordered_map<std::uint64_t, int> edges_;
};

SuspectTable::SuspectTable(const std::vector<local_mods::LocalMod>& installed)
    : mentions_(std::make_unique<Mentions>()) {
  for (const local_mods::LocalMod& mod : installed) {
    const std::string_view id = unicode::trim(mod.modid);
    if (id.empty()) continue;
    keys_.push_back({lower(id), fold_alnum_lower(mod.modid), fold_alnum_lower(mod.name),
                     fold_alnum_lower(file_stem(mod.filename)), &mod});
  }
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    by_id_lower_.try_emplace(keys_[i].id_lower, i);
    by_id_fold_.try_emplace(keys_[i].id_fold, i);
    if (keys_[i].id_fold.size() >= 5) mentions_->add(keys_[i].id_fold, i);
    if (keys_[i].name_fold.size() >= 6) mentions_->add(keys_[i].name_fold, i);
    if (keys_[i].stem_fold.size() >= 6) mentions_->add(keys_[i].stem_fold, i);
  }
  mentions_->build();
}

SuspectTable::~SuspectTable() = default;

std::vector<std::string> line_tags(std::string_view line) {
  std::vector<std::string> tags;
  std::size_t pos = 0;
  for (;;) {
    const auto open = line.find('[', pos);
    if (open == std::string_view::npos) break;
    const auto close = line.find(']', open + 1);
    if (close == std::string_view::npos) break;
    pos = close + 1;
    std::string tag = lower(unicode::trim(line.substr(open + 1, close - open - 1)));
    if (tag.empty() || tag.size() > 64 || tag.find_first_of(" \t") != std::string::npos) continue;
    if (std::find(kGameMarkers.begin(), kGameMarkers.end(), tag) != kGameMarkers.end()) continue;
    tags.push_back(std::move(tag));
  }
  return tags;
}

std::size_t SuspectTable::find_tag_owner(const std::string& tag) const {
  std::size_t best = keys_.size();
  if (auto it = by_id_lower_.find(tag); it != by_id_lower_.end()) best = it->second;
  if (auto it = by_id_fold_.find(fold_alnum_lower(tag)); it != by_id_fold_.end())
    best = std::min(best, it->second);
  return best;
}

SuspectTable::Entry& SuspectTable::entry_for_mod(const MatchKeys& keys) {
  auto [it, fresh] = entry_index_.try_emplace(keys.id_lower, entries_.size());
  if (fresh) {
    Entry e;
    e.suspect.modid = keys.mod->modid;
    e.suspect.mod_name = keys.mod->name;
    e.suspect.filename = keys.mod->filename;
    e.suspect.enabled = keys.mod->enabled;
    entries_.push_back(std::move(e));
  }
  return entries_[it->second];
}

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

void SuspectTable::add_reason(Entry& e, std::string reason) {
  auto& reasons = e.suspect.reasons;
  if (reasons.size() >= kMaxReasons || std::find(reasons.begin(), reasons.end(), reason) != reasons.end())
    return;
  reasons.push_back(std::move(reason));
}

void SuspectTable::add_sample_line(Entry& e, std::string_view line) {
  const std::string_view trimmed = unicode::trim(line);
  auto& samples = e.suspect.sample_lines;
  if (trimmed.empty() || samples.size() >= kMaxSamples) return;
  std::string sample = trimmed.size() > kMaxSampleBytes ? cut_with_ellipsis(trimmed, kMaxSampleBytes - 3)
                                                        : std::string(trimmed);
  if (std::find(samples.begin(), samples.end(), sample) == samples.end())
    samples.push_back(std::move(sample));
}

void SuspectTable::search_line(std::string_view line, const LineMarks& marks, std::string_view rel_path,
                               bool crash_file, int multiplier) {
  const std::string folded = fold_alnum_lower(line);
  const std::string in_file = " in " + std::string(rel_path);
  for (const std::string& tag : line_tags(line)) {
    const std::size_t owner = find_tag_owner(tag);
    if (owner < keys_.size()) {
      Entry& e = entry_for_mod(keys_[owner]);
      e.score += (marks.fatal ? 35 : 15) * multiplier;
      add_reason(e, std::string("Logged ") + (marks.fatal ? "a fatal error" : "an error") + in_file);
      add_sample_line(e, line);
    } else if (marks.error && tag.size() >= 3) {
      Entry& e = entry_for_tag(tag);
      e.score += crash_file ? 30 : 10;
      add_reason(e, "Logged [" + tag + "] error" + in_file);
      add_sample_line(e, line);
    }
  }
  if ((marks.error || marks.stack) && !folded.empty()) {
    matched_.clear();
    mentions_->find(folded, matched_);
    std::sort(matched_.begin(), matched_.end());
    matched_.erase(std::unique(matched_.begin(), matched_.end()), matched_.end());
    for (std::size_t key : matched_) {
      Entry& e = entry_for_mod(keys_[key]);
      e.score += (marks.stack ? 20 : 12) * multiplier;
      add_reason(
          e, std::string(marks.stack ? "Appears in crash/error stack trace" : "Referenced in error message") +
                 in_file);
      add_sample_line(e, line);
    }
  }
}

std::vector<CrashSuspect> SuspectTable::ranked() const {
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const Entry& e : entries_) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    if (a->score != b->score) return a->score > b->score;
    return a->suspect.mod_name < b->suspect.mod_name;
  });
  std::vector<CrashSuspect> out;
  for (std::size_t i = 0; i < order.size() && i < kMaxSuspects; ++i) {
    CrashSuspect s = order[i]->suspect;
    const std::int32_t score = order[i]->score;
    s.confidence = score >= 50 ? "high" : score >= 20 ? "medium" : "low";
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace hfm::game_logs::detail
