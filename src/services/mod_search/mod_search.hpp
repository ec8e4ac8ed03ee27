#pragma once
// Local fuzzy ranking of the mod database list: every summary gets a relevance score
// from its name, identifiers, author, tags and summary; summaries scoring 0 are dropped
// and the rest are ordered by score band, then by the chosen order key, then by score.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/moddb/records.hpp"

namespace hfm::mod_search {

using moddb::ModDbSummary;

// The search text prepared once per ranking and shared by every field score.
struct SearchQuery {
  std::string normalized;           // lower-cased alphanumeric runs joined by single spaces
  std::string compact;              // lower-cased alphanumerics only
  std::vector<std::string> tokens;  // words split at separators, digit runs and camel humps
};

struct FieldWeights {
  std::int64_t exact;
  std::int64_t prefix;
  std::int64_t contains;
  std::int64_t base;  // the token match starts from this
};

inline constexpr FieldWeights kNameWeights{10000, 8200, 6800, 5500};
inline constexpr FieldWeights kIdentifierWeights{4500, 4100, 3600, 3000};
inline constexpr FieldWeights kAuthorWeights{2000, 1800, 1600, 1400};
inline constexpr FieldWeights kTagWeights{1900, 1700, 1500, 1300};
inline constexpr FieldWeights kSummaryWeights{1000, 950, 900, 600};

struct ScoredSummary {
  std::int64_t score;
  ModDbSummary summary;
};

std::string normalize_search_text(std::string_view text);
std::string compact_search_text(std::string_view text);
std::vector<std::string> tokenize_words(std::string_view text);
SearchQuery make_search_query(std::string_view text);

// Optimal string alignment distance over code points; nothing when above `bound`.
std::optional<std::size_t> bounded_edit_distance(std::string_view a, std::string_view b, std::size_t bound);

std::int64_t score_field(std::string_view field, const SearchQuery& query, FieldWeights weights, bool fuzzy);
std::optional<ScoredSummary> score_summary(const ModDbSummary& summary, const SearchQuery& query);

// Order-key comparison; `order` is already trimmed and lower-cased. `less` means that `a`
// ranks ahead of `b` (every key is compared higher first).
std::strong_ordering compare_search_results(const ModDbSummary& a, const ModDbSummary& b,
                                            std::string_view order);

namespace detail {
struct IndexData;
}

// The text forms of an immutable list, computed once on first use and then shared by
// every ranking of that list (typing in the search box ranks the same cached list again
// and again). Safe to use from several threads at once.
class SearchIndex {
 public:
  explicit SearchIndex(std::shared_ptr<const std::vector<ModDbSummary>> summaries);
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  const std::vector<ModDbSummary>& summaries() const { return *summaries_; }
  const detail::IndexData& data() const;

 private:
  std::shared_ptr<const std::vector<ModDbSummary>> summaries_;
  mutable std::once_flag built_;
  mutable std::unique_ptr<detail::IndexData> data_;
};

// Positions (in the ranked list) of the summaries that match `text`, best first; a text
// without any letter or digit keeps every position in input order. `order` defaults to
// trending points. Nothing is copied: the caller reads the summaries through the list.
std::vector<std::size_t> rank_search_order(const SearchIndex& index, std::string_view text,
                                           std::optional<std::string_view> order);
// The same over a list without a kept index (its text forms are built for this call).
std::vector<std::size_t> rank_search_order(const std::vector<ModDbSummary>& summaries, std::string_view text,
                                           std::optional<std::string_view> order);

// Copies of the matching summaries in ranked order, for callers that want records.
std::vector<ModDbSummary> rank_search_results(const std::vector<ModDbSummary>& summaries,
                                              std::string_view text, std::optional<std::string_view> order);

}  // namespace hfm::mod_search
