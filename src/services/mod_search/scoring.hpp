#pragma once
// Private: scoring over prepared forms, shared by the one-off functions and the index.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/core/memory.hpp"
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

// What each distinct token of an arena is to each query token, found once per ranking
// so that a field's occurrences are scored by lookup.
struct TokenMatches {
  enum : std::uint8_t { kNone = 0, kExact = 1, kPrefix = 2, kNear = 3 };  // kNear + edit distance

  TokenMatches(const PreparedQuery& query, const TextArena& arena, Scratch& scratch);
  std::uint8_t code(std::size_t query_token, std::uint32_t id) const {
    return codes[query_token * distinct + id];
  }

  const PreparedQuery& query;
  std::size_t distinct = 0;
  std::vector<std::uint8_t> codes;
  // When `compact` is a whole-text candidate (`compact_known`), what the tokens are to it.
  // Form B is the field's tokens run together, so `compact` spanning tokens needs a token
  // ending in its first n bytes (bit n of `ends`, 63 standing for 63 and up) and one
  // beginning with the bytes from n on (bit n of `begins`). Kept for the tokens flagged
  // kFlagAcross only, at overlaps[slot[id]] (ascending id); `slot` of others is unset.
  struct Overlaps {
    std::uint32_t id;
    std::uint64_t ends, begins;
  };
  bool compact_known = false;
  std::vector<Overlaps> overlaps;
  std::unique_ptr<std::uint32_t[]> slot;
  std::uint64_t runs_on(std::uint32_t id) const {
    return (flags[id] & kFlagAcross) != 0 ? overlaps[slot[id]].ends : 0;
  }
  std::uint64_t continues(std::uint32_t id) const {
    return (flags[id] & kFlagAcross) != 0 ? overlaps[slot[id]].begins : 0;
  }
  // Per distinct token, one byte of what it is to the query: bit k (k < kFlaggedTokens)
  // when it matches query token k, kFlagInside when it holds `compact`, kFlagAcross when
  // it runs on into `compact` or continues it. One lookup per token tells most fields apart.
  static constexpr std::size_t kFlaggedTokens = 6;
  enum : std::uint8_t { kFlagAcross = 0x40, kFlagInside = 0x80 };
  std::vector<std::uint8_t> flags;
};

// What is known of a field before it is scored.
struct FieldHint {
  // Form B lacks `compact`; may hold it only across tokens; holds it within a token; unknown.
  enum : std::uint8_t { kAbsent, kAcross, kPresent, kUnknown };
  bool tokens = true;               // false: some query token matches none of its tokens
  std::uint8_t compact = kUnknown;  // kAcross needs the matches' overlaps
};

std::int64_t score_view(const FieldView& field, const TokenMatches& matches, FieldWeights weights, bool fuzzy,
                        FieldHint hint, Scratch& scratch);

// One summary's fields in the arena: name, identifiers (each modidstr, then urlalias),
// author, tags, summary.
struct SummaryFields {
  std::uint32_t first = 0;
  std::uint32_t ids = 0;
  std::uint32_t tags = 0;
  bool author = false;
  bool summary = false;
  // The fuzzy fields (the name, the identifiers, the author) are first .. fuzzy_end().
  std::uint32_t fuzzy_end() const { return first + 1 + ids + (author ? 1 : 0); }
};

// Holds views into its own arena, so it stays where it was built. What the build fills
// lies in `memory`, which goes last, or in the arena's parts; what the ranking adds later
// does not.
struct IndexData {
  IndexData() = default;
  IndexData(const IndexData&) = delete;
  IndexData& operator=(const IndexData&) = delete;

  memory::BlockArena memory;
  TextArena arena{&memory};
  std::pmr::vector<FieldView> fields{&memory};
  std::pmr::vector<SummaryFields> summaries{&memory};
  // Per field f, the ids of its tokens: token_ids[token_begin[f] .. token_begin[f + 1]).
  std::pmr::vector<std::uint32_t> token_begin{&memory};
  std::pmr::vector<std::uint32_t> token_ids{&memory};
  // The fields holding distinct token t, each once: postings[posting_begin[t] .. posting_begin[t + 1]).
  std::pmr::vector<std::uint32_t> posting_begin{&memory};
  std::pmr::vector<std::uint32_t> postings{&memory};
  std::pmr::vector<std::uint32_t> owners{&memory};  // per field, its summary
  // Bit f % 64 of word f / 64 when field f is matched fuzzily (name, identifiers, author).
  std::pmr::vector<std::uint64_t> fuzzy_fields{&memory};
  // Per field, the mask of form B when it has two tokens or more (else 0): all the
  // joined-token rule needs to rule a field out, without reaching into its view.
  std::pmr::vector<std::uint64_t> join_masks{&memory};
  // Per field, bit n for each window of two or three adjacent tokens of n characters
  // (63 standing for 63 and up): the joined-token rule needs one near the query's length.
  std::pmr::vector<std::uint64_t> join_lengths{&memory};
  // Per summary, the unions of both over its fuzzy fields: a summary whose unions rule the
  // joined-token rule out has no field it can match.
  std::pmr::vector<std::uint64_t> summary_join_masks{&memory}, summary_join_lengths{&memory};
  // Per order key, each summary's place in the list sorted by that key (equal keys, equal
  // places), made by the ranking on first use of the key, maybe on several threads at once.
  static constexpr std::size_t kOrderKeys = 4;
  mutable std::array<std::once_flag, kOrderKeys> places_made;
  mutable std::array<std::vector<std::uint32_t>, kOrderKeys> places;
};

std::unique_ptr<IndexData> build_index(const std::vector<ModDbSummary>& summaries);
std::unique_ptr<IndexData> build_index(const ModDbSummary& summary);

// The summaries that may score above 0, ascending, and the fields that may: the others
// have no field that any rule can match. Every summary and field when that cannot be
// known from the tokens.
struct Candidates {
  std::vector<std::uint32_t> summaries;
  std::vector<std::uint64_t> fields;  // bit f % 64 of word f / 64 when field f may; empty: every field
  bool may_score(std::size_t f) const { return fields.empty() || ((fields[f / 64] >> (f % 64)) & 1) != 0; }
};
Candidates find_candidates(const IndexData& index, const TokenMatches& matches);

// Scoring a list of summaries waits mostly on memory: these fetch what scoring summary i
// will read, its fields first and then (once they are in) their texts and token ids, so
// that a loop can ask for them a few summaries ahead.
void prefetch_fields(const IndexData& index, std::size_t i);
void prefetch_texts(const IndexData& index, std::size_t i);

// The summary's score, 0 when it is dropped. `candidates` null: nothing is known
// beforehand of its fields, and each is scored by the rules alone.
std::int64_t score_indexed(const IndexData& index, std::size_t i, const TokenMatches& matches,
                           const Candidates* candidates, Scratch& scratch);

}  // namespace hfm::mod_search::detail
