#pragma once
// Private to game_logs: the suspect table of one crash analysis.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/game_logs/game_logs.hpp"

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

  // Scores every sign of a mod in `line`; `multiplier` is 3 in a crash file, else 1.
  void search_line(std::string_view line, const LineMarks& marks, std::string_view rel_path, bool crash_file,
                   int multiplier);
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
  class Mentions;

  Entry& entry_for_mod(const MatchKeys& keys);
  Entry& entry_for_tag(const std::string& tag);
  static void add_reason(Entry& e, std::string reason);
  static void add_sample_line(Entry& e, std::string_view line);
  std::size_t find_tag_owner(const std::string& tag) const;  // keys_.size() when none

  std::vector<MatchKeys> keys_;
  std::unordered_map<std::string, std::size_t> by_id_lower_, by_id_fold_;  // first key of each
  std::unique_ptr<Mentions> mentions_;
  std::vector<Entry> entries_;  // in order of creation
  std::unordered_map<std::string, std::size_t> entry_index_;
  std::vector<std::size_t> matched_;  // scratch for one line
};

// The bracketed tags of a line that may name a mod, lower-cased, in order.
std::vector<std::string> line_tags(std::string_view line);

}  // namespace hfm::game_logs::detail
