#pragma once
// Private to game_logs: many fixed byte patterns found in one pass over a text
// (Aho-Corasick with every transition resolved in advance, over the bytes that occur in
// some pattern). Thousands of mod names against every selected line would otherwise
// dominate the analysis.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hfm::game_logs::detail {

class Matcher {
 public:
  // With `ignore_ascii_case`, A-Z in the text match a-z in the (lower-case) patterns.
  explicit Matcher(bool ignore_ascii_case = false) : ignore_case_(ignore_ascii_case) {}
  void add(std::string_view pattern, std::uint32_t id);
  // Call once after the last add.
  void build();

  // Calls found(id) for every occurrence of every pattern, in text order.
  template <class F>
  void scan(std::string_view text, F&& found) const {
    if (outputs_.empty()) return;
    // A state is its row's offset in next_; the low bit marks a state that ends a pattern.
    std::uint32_t state = 0;
    for (unsigned char b : text) {
      state = next_[(state & ~1u) + class_of_[b]];
      if (state & 1u) report(state & ~1u, found);
    }
  }

 private:
  template <class F>
  void report(std::uint32_t row, F& found) const {
    for (std::int32_t o = out_node_[row / width_]; o >= 0; o = out_next_[static_cast<std::size_t>(o)])
      for (std::uint32_t k = out_begin_[static_cast<std::size_t>(o)];
           k < out_begin_[static_cast<std::size_t>(o) + 1]; ++k)
        found(outputs_[k]);
  }

  bool ignore_case_;
  std::vector<std::pair<std::string, std::uint32_t>> patterns_;
  std::array<std::uint16_t, 256> class_of_{};
  std::uint32_t width_ = 1;
  std::vector<std::uint32_t> next_;  // row offset of the next state (| 1 when it ends a pattern)
  std::vector<std::int32_t>
      out_node_;  // the node itself when it ends a pattern, else its nearest such suffix, or -1
  std::vector<std::int32_t> out_next_;  // for a node ending a pattern: its nearest proper such suffix, or -1
  std::vector<std::uint32_t> out_begin_;  // per node, into outputs_ (one more entry than nodes)
  std::vector<std::uint32_t> outputs_;
};

}  // namespace hfm::game_logs::detail
