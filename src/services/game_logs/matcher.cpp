#include "services/game_logs/matcher.hpp"

namespace hfm::game_logs::detail {

void Matcher::add(std::string_view pattern, std::uint32_t id) {
  if (!pattern.empty()) patterns_.emplace_back(std::string(pattern), id);
}

void Matcher::build() {
  if (patterns_.empty()) return;
  // Classes: one per byte that occurs in a pattern; class 0 for all the others.
  class_of_.fill(0);
  std::size_t classes = 0;
  for (const auto& [text, id] : patterns_)
    for (unsigned char b : text)
      if (class_of_[b] == 0) class_of_[b] = static_cast<std::uint16_t>(++classes);
  if (ignore_case_)
    for (unsigned char b = 'A'; b <= 'Z'; ++b) class_of_[b] = class_of_[b - 'A' + 'a'];
  // Even, so that a row offset keeps its low bit free for the end mark.
  const std::size_t width = (classes + 2) & ~std::size_t{1};
  std::vector<std::int32_t> next(width, -1);

  // The trie, with -1 for a missing edge.
  std::vector<std::vector<std::uint32_t>> ends(1);
  for (const auto& [text, id] : patterns_) {
    std::size_t node = 0;
    for (unsigned char b : text) {
      if (next[node * width + class_of_[b]] < 0) {
        next[node * width + class_of_[b]] = static_cast<std::int32_t>(ends.size());
        ends.emplace_back();
        next.resize(next.size() + width, -1);
      }
      node = static_cast<std::size_t>(next[node * width + class_of_[b]]);
    }
    ends[node].push_back(id);
  }
  const std::size_t nodes = ends.size();

  // Breadth first: each missing edge takes the failure node's edge.
  std::vector<std::int32_t> fail(nodes, 0), queue;
  queue.reserve(nodes);
  for (std::size_t c = 0; c < width; ++c) {
    std::int32_t& edge = next[c];
    if (edge < 0) {
      edge = 0;
    } else {
      queue.push_back(edge);
    }
  }
  out_node_.assign(nodes, -1);
  out_next_.assign(nodes, -1);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const auto u = static_cast<std::size_t>(queue[head]);
    const auto f = static_cast<std::size_t>(fail[u]);
    for (std::size_t c = 0; c < width; ++c) {
      std::int32_t& edge = next[u * width + c];
      if (edge < 0) {
        edge = next[f * width + c];
      } else {
        fail[static_cast<std::size_t>(edge)] = next[f * width + c];
        queue.push_back(edge);
      }
    }
  }
  // Output links, in the same order, so that a node's failure node is already done.
  std::vector<std::int32_t> order;
  order.reserve(nodes);
  order.push_back(0);
  order.insert(order.end(), queue.begin(), queue.end());
  for (std::int32_t n : order) {
    const auto u = static_cast<std::size_t>(n);
    const std::int32_t suffix = u == 0 ? -1 : out_node_[static_cast<std::size_t>(fail[u])];
    if (!ends[u].empty()) {
      out_node_[u] = n;
      out_next_[u] = suffix;
    } else {
      out_node_[u] = suffix;
    }
  }
  out_begin_.assign(nodes + 1, 0);
  for (std::size_t u = 0; u < nodes; ++u) {
    out_begin_[u] = static_cast<std::uint32_t>(outputs_.size());
    outputs_.insert(outputs_.end(), ends[u].begin(), ends[u].end());
  }
  out_begin_[nodes] = static_cast<std::uint32_t>(outputs_.size());
  // Row offsets, marked where a pattern ends.
  width_ = static_cast<std::uint32_t>(width);
  next_.resize(next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    const auto target = static_cast<std::size_t>(next[i]);
    next_[i] = static_cast<std::uint32_t>(target * width) | (out_node_[target] >= 0 ? 1u : 0u);
  }
}

}  // namespace hfm::game_logs::detail
