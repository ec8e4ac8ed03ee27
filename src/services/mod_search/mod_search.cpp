/*
 * Ranks mod summaries against a search text and returns positions in the input list, not copies.
 * The text becomes a SearchQuery, its tokens are matched once against the index's texts, and each
 * candidate summary is then scored from those matches. Positive scores become hits sorted by band,
 * order key, score and input position. A SearchIndex keeps its text forms and order-key places
 * between rankings, filling both lazily under once flags; the overload over a plain list builds an
 * index for one call and discards it.
 */
#include "services/mod_search/mod_search.hpp"

#include <algorithm>
#include <span>

#include "foundation/unicode/unicode.hpp"
#include "services/mod_search/scoring.hpp"

namespace hfm::mod_search {
namespace {

// Scores within one band count as equally relevant until the order key has been compared: 8200 and
// 8499 both fall in band 16, while 8500 starts band 17.
constexpr std::int64_t kBandWidth = 500;

// The values index places_made and places in IndexData. The assertion checks the last enumerator,
// so it must name the new last one if the enum grows.
enum class OrderKey { Trending, LastReleased, Downloads, Follows };
static_assert(static_cast<std::size_t>(OrderKey::Follows) < detail::IndexData::kOrderKeys);

// Matching is exact, so the caller trims and lower-cases first. Any other text, "trendingpoints"
// included, selects Trending.
OrderKey order_key(std::string_view order) {
  if (order == "lastreleased") return OrderKey::LastReleased;
  if (order == "downloads") return OrderKey::Downloads;
  if (order == "follows") return OrderKey::Follows;
  return OrderKey::Trending;
}

// A summary's order keys, each compared higher first: the release text (only for
// "lastreleased"), then the first and the second number.
struct Keys {
  // A view into the summary, which must outlive the keys. A missing release text stays empty and
  // so ranks after every dated one.
  std::string_view released;
  std::int64_t first = 0, second = 0;
};

// Missing numbers count as 0. Downloads break ties for every key but Downloads itself, where
// trending points take that role.
Keys keys_of(const ModDbSummary& s, OrderKey key) {
  Keys x;
  x.second = s.downloads.value_or(0);
  switch (key) {
    case OrderKey::LastReleased:
      if (s.lastreleased) x.released = *s.lastreleased;
      break;
    case OrderKey::Downloads:
      x.first = s.downloads.value_or(0);
      x.second = s.trendingpoints.value_or(0);
      break;
    case OrderKey::Follows:
      x.first = s.follows.value_or(0);
      break;
    case OrderKey::Trending:
      x.first = s.trendingpoints.value_or(0);
      break;
  }
  return x;
}

// `less` when x ranks ahead of y.
std::strong_ordering compare_keys(const Keys& x, const Keys& y) {
  // The operands are swapped to put higher values first: with x.first 10 and y.first 3, 3 <=> 10
  // is `less`, so x ranks ahead.
  if (x.released != y.released) return y.released <=> x.released;  // byte-wise
  if (x.first != y.first) return y.first <=> x.first;
  return y.second <=> x.second;
}

std::strong_ordering compare_by(const ModDbSummary& a, const ModDbSummary& b, OrderKey key) {
  return compare_keys(keys_of(a, key), keys_of(b, key));
}

// Writes, for each of `positions`, its place among them sorted by `key` to out[position];
// equal keys share a place.
void rank_keys(std::span<const ModDbSummary> summaries, std::span<const std::uint32_t> positions,
               OrderKey key, std::vector<std::uint32_t>& out) {
  // The keys taken out once; the position breaks ties, so that one unstable sort suffices.
  std::vector<std::pair<Keys, std::uint32_t>> keys;
  keys.reserve(positions.size());
  for (const std::uint32_t i : positions) keys.emplace_back(keys_of(summaries[i], key), i);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const auto c = compare_keys(a.first, b.first);
    return c != 0 ? c < 0 : a.second < b.second;
  });
  // Places are dense: sorted keys 9, 9, 4 get places 0, 0, 1. Equal places matter, because
  // ranks_before then goes on to the score.
  std::uint32_t place = 0;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    if (j > 0 && compare_keys(keys[j - 1].first, keys[j].first) != 0) ++place;
    // Indexed by position in the whole list, so `out` must be as long as that list even when few
    // positions are ranked. Entries for other positions stay untouched.
    out[keys[j].second] = place;
  }
}

// Each summary's place in the whole list, made once per kept list and key.
const std::vector<std::uint32_t>& places(std::span<const ModDbSummary> summaries,
                                         const detail::IndexData& index, OrderKey key) {
  const auto k = static_cast<std::size_t>(key);
  // One flag per key, so an order nobody asks for costs nothing. Threads that arrive during the
  // first computation wait for it, and afterwards the vector is only read.
  std::call_once(index.places_made[k], [&] {
    std::vector<std::uint32_t> all(summaries.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    index.places[k].assign(summaries.size(), 0);
    rank_keys(summaries, all, key, index.places[k]);
  });
  return index.places[k];
}

// A kept summary with its sort keys. The input position breaks the last ties, so any sort
// gives the stable order.
struct Hit {
  std::int64_t band;
  std::int64_t score;
  // Stays 0 until all hits are known; rank_prepared fills it in just before sorting.
  std::uint32_t place;
  std::uint32_t index;
};

// Higher band, then the order keys higher first, then the higher score, then input order.
bool ranks_before(const Hit& x, const Hit& y) {
  // With scores 8200 at place 3 and 8499 at place 5, the bands are equal and the lower score comes
  // first. The score decides only between hits with the same band and place.
  if (x.band != y.band) return x.band > y.band;
  if (x.place != y.place) return x.place < y.place;
  if (x.score != y.score) return x.score > y.score;
  return x.index < y.index;
}

// `kept`: the index serves later rankings too, so the places of the whole list are worth
// making; else only the hits are placed.
std::vector<std::size_t> rank_prepared(std::span<const ModDbSummary> summaries,
                                       const detail::IndexData& index, const SearchQuery& query,
                                       std::optional<std::string_view> order, bool kept) {
  const std::string order_text = unicode::to_lower(unicode::trim(order.value_or("trendingpoints")));
  const OrderKey key = order_key(order_text);
  const detail::PreparedQuery prepared(query);
  detail::Scratch scratch;
  // The matching against the arena is done once, before the loop; the candidate search and every
  // score below reuse it.
  const detail::TokenMatches matches(prepared, index.arena, scratch);
  const detail::Candidates candidates = detail::find_candidates(index, matches);
  std::vector<Hit> hits;
  hits.reserve(candidates.summaries.size());
  const std::vector<std::uint32_t>& todo = candidates.summaries;
  constexpr std::size_t kAhead = 4;  // summaries between asking for memory and using it
  // Asking ahead costs more than it saves while the index stays in the caches (a field's
  // view is a cache line, its texts and tokens a few more).
  constexpr std::size_t kFieldsInCache = std::size_t{1} << 17;
  const std::size_t ahead = index.fields.size() > kFieldsInCache ? kAhead : 0;
  for (std::size_t j = 0; j < todo.size(); ++j) {
    // Two stages: a summary's fields are requested eight rounds before it is scored and its texts
    // four rounds before. The bound keeps both look-ahead positions inside the list, so the last
    // eight rounds request nothing.
    if (ahead != 0 && j + 2 * ahead < todo.size()) {
      detail::prefetch_fields(index, todo[j + 2 * ahead]);
      detail::prefetch_texts(index, todo[j + ahead]);
    }
    const std::uint32_t i = todo[j];
    const std::int64_t score = detail::score_indexed(index, i, matches, &candidates, scratch);
    // Integer division gives the band, so a score of 499 is in band 0 and 500 in band 1.
    if (score > 0) hits.push_back(Hit{score / kBandWidth, score, 0, i});
  }
  // A single hit needs no order, which spares computing places for the whole list.
  if (hits.size() > 1) {
    if (kept) {
      const std::vector<std::uint32_t>& place = places(summaries, index, key);
      for (Hit& h : hits) h.place = place[h.index];
    } else {
      // Places among the hits alone have other numbers than places in the whole list, but compare
      // the same way, so both branches give the same result order.
      std::vector<std::uint32_t> positions, place(summaries.size());
      positions.reserve(hits.size());
      for (const Hit& h : hits) positions.push_back(h.index);
      rank_keys(summaries, positions, key, place);
      for (Hit& h : hits) h.place = place[h.index];
    }
    std::sort(hits.begin(), hits.end(), ranks_before);
  }

  std::vector<std::size_t> out;
  out.reserve(hits.size());
  for (const Hit& h : hits) out.push_back(h.index);
  return out;
}

std::vector<std::size_t> every_position(std::size_t count) {
  std::vector<std::size_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = i;
  return out;
}

// Callers ask this before they need an index, so a blank search box triggers neither an index
// build nor scoring.
bool ranks_nothing(const SearchQuery& query) { return query.compact.empty() && query.tokens.empty(); }

}  // namespace

std::string normalize_search_text(std::string_view text) {
  std::string out;
  detail::analyze_text(text, &out, nullptr, nullptr, nullptr);
  return out;
}

std::string compact_search_text(std::string_view text) {
  std::string out;
  detail::analyze_text(text, nullptr, &out, nullptr, nullptr);
  return out;
}

std::vector<std::string> tokenize_words(std::string_view text) {
  std::pmr::string bytes;
  std::pmr::vector<detail::TokenRef> refs;
  detail::analyze_text(text, nullptr, nullptr, &bytes, &refs);
  std::vector<std::string> out;
  out.reserve(refs.size());
  // The refs are offsets into `bytes`, not pointers, and each word is copied out before that local
  // buffer goes away.
  for (const auto& r : refs) out.emplace_back(bytes.data() + r.offset, r.bytes);
  return out;
}

SearchQuery make_search_query(std::string_view text) {
  SearchQuery q;
  std::pmr::string bytes;
  std::pmr::vector<detail::TokenRef> refs;
  // One pass yields all three forms, so they come from the same reading of the text.
  detail::analyze_text(text, &q.normalized, &q.compact, &bytes, &refs);
  q.tokens.reserve(refs.size());
  for (const auto& r : refs) q.tokens.emplace_back(bytes.data() + r.offset, r.bytes);
  return q;
}

std::optional<std::size_t> bounded_edit_distance(std::string_view a, std::string_view b, std::size_t bound) {
  // Lengths by decoding, so ill-formed bytes count as one character each, as they compare.
  detail::DistanceScratch scratch;
  detail::decode_utf8(a, scratch.a);
  detail::decode_utf8(b, scratch.b);
  return detail::bounded_distance(a, scratch.a.size(), b, scratch.b.size(), bound, scratch);
}

std::int64_t score_field(std::string_view field, const SearchQuery& query, FieldWeights weights, bool fuzzy) {
  // A one-field arena sends a lone text through the same matching and scoring types as a full
  // ranking. The field must be added before TokenMatches is built against the arena.
  detail::TextArena arena;
  const detail::PreparedText p = arena.add(field);
  const detail::PreparedQuery prepared(query);
  detail::Scratch scratch;
  const detail::TokenMatches matches(prepared, arena, scratch);
  return detail::score_view(arena.view(p), matches, weights, fuzzy, {}, scratch);
}

std::optional<ScoredSummary> score_summary(const ModDbSummary& summary, const SearchQuery& query) {
  const auto index = detail::build_index(summary);
  const detail::PreparedQuery prepared(query);
  detail::Scratch scratch;
  const detail::TokenMatches matches(prepared, index->arena, scratch);
  // The index holds just this summary, hence position 0, and no candidate list is passed because
  // no search for candidates was made.
  const std::int64_t score = detail::score_indexed(*index, 0, matches, nullptr, scratch);
  if (score <= 0) return std::nullopt;
  return ScoredSummary{score, summary};
}

std::strong_ordering compare_search_results(const ModDbSummary& a, const ModDbSummary& b,
                                            std::string_view order) {
  return compare_by(a, b, order_key(order));
}

// A null list is replaced by an empty one, so summaries() and data() can dereference without a
// check.
SearchIndex::SearchIndex(std::shared_ptr<const std::vector<ModDbSummary>> summaries)
    : summaries_(summaries ? std::move(summaries) : std::make_shared<const std::vector<ModDbSummary>>()) {}

// Defined here because the header only declares IndexData, and destroying the unique_ptr needs the
// complete type.
SearchIndex::~SearchIndex() = default;

const detail::IndexData& SearchIndex::data() const {
  // Built by the first caller while others wait. The data is never replaced, so the reference
  // stays valid as long as the SearchIndex.
  std::call_once(built_, [this] { data_ = detail::build_index(*summaries_); });
  return *data_;
}

std::vector<std::size_t> rank_search_order(const SearchIndex& index, std::string_view text,
                                           std::optional<std::string_view> order) {
  const SearchQuery query = make_search_query(text);
  if (ranks_nothing(query)) return every_position(index.summaries().size());
  return rank_prepared(index.summaries(), index.data(), query, order, true);
}

std::vector<std::size_t> rank_search_order(const std::vector<ModDbSummary>& summaries, std::string_view text,
                                           std::optional<std::string_view> order) {
  const SearchQuery query = make_search_query(text);
  if (ranks_nothing(query)) return every_position(summaries.size());
  const auto index = detail::build_index(summaries);
  // The index dies with this call, so false keeps rank_prepared from computing places for
  // summaries that did not match.
  return rank_prepared(summaries, *index, query, order, false);
}

std::vector<ModDbSummary> rank_search_results(const std::vector<ModDbSummary>& summaries,
                                              std::string_view text, std::optional<std::string_view> order) {
  const std::vector<std::size_t> positions = rank_search_order(summaries, text, order);
  std::vector<ModDbSummary> out;
  out.reserve(positions.size());
  // Records are copied only after ranking, so summaries that were dropped are never copied.
  for (const std::size_t i : positions) out.push_back(summaries[i]);
  return out;
}

}  // namespace hfm::mod_search
