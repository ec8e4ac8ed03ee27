#pragma once
// Private: scoring over prepared forms, shared by the one-off functions and the index.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/mod_search/mod_search.hpp"
#include "services/mod_search/text_forms.hpp"

namespace hfm::mod_search::detail {

struct PreparedQuery {
  explicit PreparedQuery(const SearchQuery& query);

  const SearchQuery& q;
  std::vector<std::size_t> token_chars;
  std::vector<std::uint64_t> token_masks;
  std::size_t compact_chars = 0;
  std::uint64_t compact_mask = 0;
  // Form A without its spaces is form B: then a field whose form B lacks `compact` can
  // match none of the whole-text rules, and they are skipped.
  bool forms_agree = false;
};

struct Scratch {
  DistanceScratch distance;
};

std::int64_t score_view(const FieldView& field, const PreparedQuery& query, FieldWeights weights, bool fuzzy,
                        Scratch& scratch);

// One summary's fields in the arena: name, identifiers (each modidstr, then urlalias),
// author, tags, summary.
struct SummaryFields {
  std::uint32_t first = 0;
  std::uint32_t ids = 0;
  std::uint32_t tags = 0;
  bool author = false;
  bool summary = false;
};

// Holds views into its own arena, so it stays where it was built.
struct IndexData {
  IndexData() = default;
  IndexData(const IndexData&) = delete;
  IndexData& operator=(const IndexData&) = delete;

  TextArena arena;
  std::vector<FieldView> fields;
  std::vector<SummaryFields> summaries;
};

std::unique_ptr<IndexData> build_index(const std::vector<ModDbSummary>& summaries);
std::unique_ptr<IndexData> build_index(const ModDbSummary& summary);

// The summary's score, 0 when it is dropped.
std::int64_t score_indexed(const IndexData& index, std::size_t i, const PreparedQuery& query,
                           Scratch& scratch);

}  // namespace hfm::mod_search::detail
