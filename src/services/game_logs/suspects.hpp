#pragma once
// Private to game_logs: the suspect table of one crash analysis.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/game_logs/game_logs.hpp"
#include "services/game_logs/matcher.hpp"

namespace hfm::game_logs::detail {

// What the line scan knows of one selected line.
struct LineMarks {
  bool fatal = false;
  bool error = false;
  bool stack = false;
};

class SuspectTable {
 public:
  explicit SuspectTable(const std::vector<local_mods::LocalMod>& installed);
  ~SuspectTable();
  SuspectTable(const SuspectTable&) = delete;
  SuspectTable& operator=(const SuspectTable&) = delete;

  // The signs of mods in one selected line; found on any thread (the table's keys are
  // read-only), scored afterwards in line order.
  struct Signs {
    std::vector<std::pair<std::size_t, std::string>> tags;  // owner key (npos: none) and tag
    std::vector<std::uint32_t> mentions;                    // keys, ascending, once each
    bool empty() const { return tags.empty() && mentions.empty(); }
  };
  struct Scratch {
    std::string folded;
    std::vector<std::string> tags;
  };
  void find_signs(std::string_view line, const LineMarks& marks, Scratch& scratch, Signs& out) const;

  // The file whose lines follow.
  void begin_file(std::string_view rel_path, bool crash_file);
  // Scores the signs of one line of that file.
  void score(std::string_view line, const LineMarks& marks, const Signs& signs);
  // Best first, at most 8, each with its confidence.
  std::vector<CrashSuspect> ranked() const;

 private:
  struct Entry {
    CrashSuspect suspect;
    std::int32_t score = 0;
  };
  struct MatchKeys {
    std::string id_lower;
    std::string id_fold;
    std::string name_fold;
    std::string stem_fold;
    const local_mods::LocalMod* mod;
  };

  Entry& entry_for_mod(std::size_t key);
  Entry& entry_for_tag(const std::string& tag);
  static void add_reason(Entry& e, const std::string& reason);
  static void add_sample_line(Entry& e, std::string_view line);
  std::size_t find_tag_owner(const std::string& tag) const;  // keys_.size() when none

  std::vector<MatchKeys> keys_;
  std::unordered_map<std::string, std::size_t> by_id_lower_, by_id_fold_;  // first key of each
  std::vector<std::size_t> entry_of_key_;  // npos until the mod's entry exists
  Matcher mentions_;
  std::vector<Entry> entries_;  // in order of creation
  std::unordered_map<std::string, std::size_t> entry_index_;
  // The current file and its reason texts.
  std::string rel_path_;
  bool crash_file_ = false;
  std::string logged_fatal_, logged_error_, in_stack_, in_message_;
};

// The bracketed tags of a line that may name a mod, lower-cased, in order (into `out`).
void line_tags(std::string_view line, std::vector<std::string>& out);

}  // namespace hfm::game_logs::detail
