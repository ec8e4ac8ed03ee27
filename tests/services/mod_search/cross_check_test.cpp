// The ranking's scores and order against the scorer that compared every query token with
// every token occurrence and sorted every scored summary (kept here as the reference), on
// random lists and search texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "services/mod_search/mod_search.hpp"
#include "services/mod_search/scoring.hpp"

namespace hfm::mod_search::detail {
namespace {

namespace reference {

// Taken off when only the compact forms match and the normalized ones do not.
constexpr std::int64_t kCompactOnlyDeduction = 300;
// Cost of one penalty point in token_match. A prefix hit is one point, 120; a fuzzy hit is ten
// points for each edit, so one edit costs 1200.
constexpr std::int64_t kTokenPenalty = 120;
constexpr std::int64_t kInOrderBonus = 250;
constexpr std::int64_t kFuzzyEditPenalty = 10;
// A match on joined tokens loses this much even without an edit, and 200 more for each edit: 1400
// for one, 1600 for two.
constexpr std::int64_t kJoinedBase = 1200;
constexpr std::int64_t kJoinedPerEdit = 200;
// Charged for each token of the name, so of two names that match equally well the shorter scores
// higher.
constexpr std::int64_t kNameTokenCost = 15;
constexpr std::int64_t kNameBonus = 150;
constexpr std::int64_t kSummaryBonus = 50;
constexpr std::int64_t kIdentifierBonus = 80;

// Distance between unsigned values without wrapping: 3 and 5 give 2.
std::size_t diff(std::size_t x, std::size_t y) { return x > y ? x - y : y - x; }

// Looks for every query token among the field's tokens and adds up penalties by the kind of hit:
// exact, then prefix, then fuzzy. One query token without a hit fails the whole field; matched
// stays false and the result is 0.
std::int64_t token_match(const FieldView& field, const PreparedQuery& query, std::int64_t base, bool fuzzy,
                         Scratch& scratch, bool& matched) {
  matched = false;
  std::int64_t penalty = 0;
  bool in_order = true;
  std::uint32_t last = 0;
  const auto& tokens = query.q.tokens;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string_view qt = tokens[k];
    if (qt.empty()) return 0;
    const std::size_t q_chars = query.token_chars[k];
    // Counted in bytes, while the fuzzy rules below count characters.
    const bool try_prefix = qt.size() >= 2;
    const bool try_fuzzy = fuzzy && q_chars >= 4;
    // Short tokens allow one edit, those of 7 characters or more allow two: "stone" gets 1,
    // "lantern" gets 2.
    const std::size_t bound = q_chars < 7 ? 1 : 2;
    const std::uint64_t q_mask = query.token_masks[k];
    constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t exact = kNone, prefix = kNone, near = kNone;
    std::size_t near_distance = std::numeric_limits<std::size_t>::max();
    for (std::uint32_t i = 0; i < field.token_count; ++i) {
      const TokenRef& ref = field.tokens[i];
      const char* ft = field.base + ref.offset;
      // Comparing first bytes spares most calls of memcmp; it needs field tokens of at least one
      // byte.
      const bool head = ft[0] == qt[0];
      if (head && ref.bytes == qt.size() && std::memcmp(ft, qt.data(), qt.size()) == 0) {
        exact = i;
        // Nothing beats an exact hit, so the scan ends at the earliest one, whatever prefix or
        // fuzzy hit came before.
        break;
      }
      // A prefix hit beats any fuzzy one, so from here on the scan goes on only in case an exact
      // hit follows.
      if (prefix != kNone) continue;
      // The strict length test keeps memcmp within the field token and leaves equal lengths to the
      // exact rule.
      if (try_prefix && head && ref.bytes > qt.size() && std::memcmp(ft, qt.data(), qt.size()) == 0) {
        prefix = i;
        continue;
      }
      // Distance 0 would have been an exact hit, so 1 is the best left and ends the fuzzy search.
      // The length and mask tests come first because they are cheap: lengths further apart than
      // the bound already need too many edits.
      if (try_fuzzy && near_distance > 1 && diff(ref.chars, q_chars) <= bound &&
          may_be_within(q_mask, ref.mask, bound)) {
        const std::string_view ft_view(ft, ref.bytes);
        const auto d = bounded_distance(qt, q_chars, ft_view, ref.chars, bound, scratch.distance);
        // Strictly smaller, so among equally near tokens the first keeps its place.
        if (d && *d < near_distance) {
          near_distance = *d;
          near = i;
        }
      }
    }
    std::uint32_t pos = exact;
    if (pos == kNone) {
      if (prefix != kNone) {
        pos = prefix;
        penalty += 1;
      } else if (near != kNone) {
        pos = near;
        penalty += kFuzzyEditPenalty * static_cast<std::int64_t>(near_distance);
      } else {
        return 0;
      }
    }
    // Equal positions break the order too, so two query tokens that hit the same field token lose
    // the bonus. "stone bridge" against "bridge stone" finds positions 1 and 0 and loses it as
    // well.
    if (k > 0 && pos <= last) in_order = false;
    last = pos;
  }
  matched = true;
  // "ston bridge" against "stone bridge" has one prefix hit and one exact hit in order: base - 120
  // + 250. "stine bridge" has one edit instead: base - 1200 + 250.
  const std::int64_t score = base - kTokenPenalty * penalty + (in_order ? kInOrderBonus : 0);
  // At least 1, because 0 stands for no match.
  return std::max<std::int64_t>(score, 1);
}

// Catches words typed without the space, such as "stonebridge" for "stone bridge". It compares the
// compact query with every run of two or three neighbouring field tokens and scores the smallest
// distance.
std::int64_t joined_tokens(const FieldView& field, const PreparedQuery& query, std::int64_t base,
                           Scratch& scratch) {
  const std::size_t c_chars = query.compact_chars;
  const std::size_t bound = c_chars < 10 ? 1 : 2;
  // With fewer than two tokens the loop over widths does not run and the result is 0.
  const std::uint32_t widest = std::min<std::uint32_t>(3, field.token_count);
  std::optional<std::size_t> best;
  for (std::uint32_t width = 2; width <= widest; ++width) {
    for (std::uint32_t start = 0; start + width <= field.token_count; ++start) {
      std::size_t chars = 0;
      std::uint64_t mask = 0;
      for (std::uint32_t t = start; t < start + width; ++t) {
        // Length and mask of the run are put together from its tokens, so most runs can be turned
        // down without computing a distance.
        chars += field.tokens[t].chars;
        mask |= field.tokens[t].mask;
      }
      if (diff(chars, c_chars) > bound || !may_be_within(query.compact_mask, mask, bound)) continue;
      const TokenRef& first = field.tokens[start];
      const TokenRef& last = field.tokens[start + width - 1];
      // One view spans the run from its first token to the end of its last. This needs the tokens
      // to lie back to back in the buffer, since chars counts no separators.
      const std::string_view joined(field.base + first.offset, last.offset + last.bytes - first.offset);
      const auto d = bounded_distance(query.q.compact, c_chars, joined, chars, bound, scratch.distance);
      if (d && (!best || *d < *best)) best = d;
    }
  }
  if (!best) return 0;
  const std::int64_t score = base - (kJoinedPerEdit * static_cast<std::int64_t>(*best) + kJoinedBase);
  return std::max<std::int64_t>(score, 1);
}

// Tries the strongest rules first and returns at the first hit: whole text, then token by token,
// then joined tokens.
std::int64_t score_view(const FieldView& field, const PreparedQuery& query, FieldWeights w, bool fuzzy,
                        Scratch& scratch) {
  if (field.blank) return 0;
  const std::string_view n = query.q.normalized;
  const std::string_view c = query.q.compact;
  // When the two query forms agree and the compact text lacks the compact query, none of the
  // whole-text tests can succeed, so all six are passed over.
  const bool skip_whole_text = query.forms_agree && !c.empty() && field.b.find(c) == std::string_view::npos;
  if (!skip_whole_text) {
    if (field.a == n) return w.exact;
    if (field.b == c) return w.exact - kCompactOnlyDeduction;
    // An empty string is a prefix of every text, so without the emptiness tests a blank form would
    // match each field.
    if (!n.empty() && field.a.starts_with(n)) return w.prefix;
    if (!c.empty() && field.b.starts_with(c)) return w.prefix - kCompactOnlyDeduction;
    if (!n.empty() && field.a.find(n) != std::string_view::npos) return w.contains;
    if (!c.empty() && field.b.find(c) != std::string_view::npos) return w.contains - kCompactOnlyDeduction;
  }
  if (!query.q.tokens.empty() && field.token_count > 0) {
    bool matched = false;
    const std::int64_t s = token_match(field, query, w.base, fuzzy, scratch, matched);
    if (matched) return s;
  }
  // Reached only after the token rules have failed. A short query or one of several words does not
  // qualify, nor does a field with a single token.
  if (fuzzy && query.q.tokens.size() == 1 && query.compact_chars >= 6 && field.token_count >= 2) {
    return joined_tokens(field, query, w.base, scratch);
  }
  return 0;
}

// Walks the summary's fields in the order in which the index stores them: name, identifiers,
// author if present, tags, summary text if present. The pointer has to advance in exactly this
// order, or later fields would be scored with the wrong weights.
std::int64_t score_indexed(const IndexData& index, std::size_t i, const PreparedQuery& query,
                           Scratch& scratch) {
  const SummaryFields& f = index.summaries[i];
  const FieldView* field = index.fields.data() + f.first;
  const FieldView& name = *field++;
  const std::int64_t s = score_view(name, query, kNameWeights, true, scratch);
  // The bonus and the token cost apply only if the name matched. A score of 1 on a name of 11
  // tokens gives 1 - 165 + 150 = -14, which is why the total below is also bounded by 0.
  const std::int64_t n = s != 0 ? s - kNameTokenCost * name.token_count + kNameBonus : 0;
  std::int64_t ids = 0;
  for (std::uint32_t k = 0; k < f.ids; ++k) {
    // The best identifier counts, not the sum, so several aliases bring no advantage.
    ids = std::max(ids, score_view(*field++, query, kIdentifierWeights, true, scratch));
  }
  std::int64_t people = 0;
  if (f.author) people = score_view(*field++, query, kAuthorWeights, true, scratch);
  for (std::uint32_t k = 0; k < f.tags; ++k) {
    // Tags compete with the author for one value and, like the summary text, are matched without
    // fuzziness.
    people = std::max(people, score_view(*field++, query, kTagWeights, false, scratch));
  }
  const std::int64_t desc = f.summary ? score_view(*field, query, kSummaryWeights, false, scratch) : 0;
  std::int64_t total = std::max({n, ids, people, desc, std::int64_t{0}});
  if (total == 0) return 0;
  // Hits elsewhere strengthen a name match but are not added to one another: summary and
  // identifier hits together bring at most 130 on top of the highest score.
  if (n > 0) {
    if (desc > 0) total += kSummaryBonus;
    if (ids > 0) total += kIdentifierBonus;
  }
  return total;
}

// The ranking by its rules: band, then the order keys, then the score, else input order.
std::strong_ordering higher_first(std::int64_t a, std::int64_t b) { return b <=> a; }

// "less" means that a goes before b, so higher numbers come first; a missing number counts as 0.
std::strong_ordering compare_keys(const ModDbSummary& a, const ModDbSummary& b, std::string_view order) {
  const auto num = [](const std::optional<std::int64_t>& v) { return v.value_or(0); };
  const auto downloads = higher_first(num(a.downloads), num(b.downloads));
  if (order == "lastreleased") {
    // Compared as text, newest first, which works for dates written year first. A missing date is
    // the empty string and goes last.
    const std::string x = a.lastreleased.value_or(""), y = b.lastreleased.value_or("");
    if (x != y) return y < x ? std::strong_ordering::less : std::strong_ordering::greater;
    return downloads;
  }
  if (order == "downloads") {
    return downloads != 0 ? downloads : higher_first(num(a.trendingpoints), num(b.trendingpoints));
  }
  if (order == "follows") {
    const auto follows = higher_first(num(a.follows), num(b.follows));
    return follows != 0 ? follows : downloads;
  }
  // The default, and also the way an unknown order such as "name" is handled.
  const auto trending = higher_first(num(a.trendingpoints), num(b.trendingpoints));
  return trending != 0 ? trending : downloads;
}

std::vector<std::size_t> rank(const std::vector<ModDbSummary>& list, const IndexData& index,
                              const PreparedQuery& query, std::string_view order, Scratch& scratch) {
  // A blank search filters nothing and keeps the input order, whatever order was asked for.
  if (query.q.compact.empty() && query.q.tokens.empty()) {
    std::vector<std::size_t> all(list.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }
  std::vector<std::pair<std::int64_t, std::size_t>> hits;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::int64_t s = score_indexed(index, i, query, scratch);
    if (s > 0) hits.emplace_back(s, i);
  }
  // Hits are gathered by rising index, so the stable sort leaves complete ties in input order.
  std::stable_sort(hits.begin(), hits.end(), [&](const auto& x, const auto& y) {
    // Bands are 500 points wide. Scores 1000 and 1499 share band 2, so the order keys decide
    // before the score does; 1500 lies in band 3 and goes ahead of both.
    if (x.first / 500 != y.first / 500) return x.first / 500 > y.first / 500;
    const auto c = compare_keys(list[x.second], list[y.second], order);
    if (c != 0) return c < 0;
    return x.first > y.first;
  });
  std::vector<std::size_t> out;
  for (const auto& h : hits) out.push_back(h.second);
  return out;
}

}  // namespace reference

// Words that share prefixes, differ by an edit or two, change case, carry digits or
// leave ASCII, so that every token rule and the joined-token rule come up often.
const std::vector<std::string> kWords = {
    "ore",     "ores",  "oar",    "stone",  "stones",  "stoney", "store",  "storage", "bridge", "bridges",
    "ruins",   "ruin",  "better", "bitter", "lantern", "lanter", "latern", "tools",   "tool",   "wolves",
    "Wolf",    "XML",   "Parser", "Tier2",  "v10",     "Größe",  "grosse", "Руины",   "руина",  "Кузница",
    "кузнеца", "Épées", "epees",  "村",     "改良",    "Łuki",   "luki",   "ab",      "a",      "x"};
// The repeated space makes plain phrases more frequent; the empty separator runs two words
// together for the joined-token rule.
const std::vector<std::string> kSeparators = {" ", " ", " ", "-", "_", "", ". ", "  ", "/"};

// Takes raw engine values with a modulo; the results of the std distributions are left to each
// library.
std::string pick(std::mt19937& rng, const std::vector<std::string>& v) { return v[rng() % v.size()]; }

std::string phrase(std::mt19937& rng, int max_words) {
  std::string out;
  const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_words));
  for (int k = 0; k < n; ++k) {
    if (k) out += pick(rng, kSeparators);
    out += pick(rng, kWords);
  }
  return out;
}

// One ASCII edit (substitution, deletion, insertion or transposition) of `s`.
std::string edit(std::mt19937& rng, std::string s) {
  // Also keeps the modulo below from dividing by zero.
  if (s.empty()) return s;
  // An index of bytes, not characters, so an edit can split a letter of a Cyrillic or Chinese word
  // and malformed text gets searched as well.
  const std::size_t i = rng() % s.size();
  switch (rng() % 4) {
    case 0:
      s[i] = static_cast<char>('a' + rng() % 26);
      break;
    case 1:
      s.erase(i, 1);
      break;
    case 2:
      s.insert(i, 1, static_cast<char>('a' + rng() % 26));
      break;
    default:
      // At the last byte there is no neighbour, and the text stays as it is.
      if (i + 1 < s.size()) std::swap(s[i], s[i + 1]);
      break;
  }
  return s;
}

ModDbSummary random_summary(std::mt19937& rng, std::int64_t id) {
  ModDbSummary s;
  s.modid = id;
  // One name in twenty or so is empty, which exercises the blank field.
  s.name = rng() % 20 ? phrase(rng, 4) : "";
  for (int k = 0, n = static_cast<int>(rng() % 3); k < n; ++k) s.modidstrs.push_back(phrase(rng, 2));
  if (rng() % 2) s.urlalias = phrase(rng, 3);
  if (rng() % 2) s.author = phrase(rng, 2);
  for (int k = 0, n = static_cast<int>(rng() % 3); k < n; ++k) s.tags.push_back(pick(rng, kWords));
  if (rng() % 3) s.summary = phrase(rng, 12);
  // Few distinct key values, so that ties between order keys come up often.
  if (rng() % 4) s.downloads = static_cast<std::int64_t>(rng() % 4) * 100;
  if (rng() % 4) s.trendingpoints = static_cast<std::int64_t>(rng() % 3);
  if (rng() % 4) s.follows = static_cast<std::int64_t>(rng() % 3);
  if (rng() % 4) s.lastreleased = "2024-0" + std::to_string(1 + rng() % 3);
  return s;
}

std::string random_text(std::mt19937& rng, const std::vector<ModDbSummary>& list) {
  const ModDbSummary& s = list[rng() % list.size()];
  std::string text;
  // Four of the six cases take their text from a summary of the list, so that many searches do
  // find something; the rest are independent phrases.
  switch (rng() % 6) {
    case 0:
      text = s.name;
      break;
    case 1:
      // The + 1 lets the cut fall after the last byte and avoids a modulo by zero for an empty
      // name.
      text = s.name.substr(0, rng() % (s.name.size() + 1));
      break;
    case 2:
      text = compact_search_text(s.name);  // joined words
      break;
    case 3:
      text = s.summary.value_or("stone bridge");
      // The start is at most half the length, so substr cannot throw, and a count past the end is
      // trimmed. A text of 12 bytes is cut from 0 to 6 and for 4 to 23 bytes.
      text = text.substr(rng() % (text.size() + 1) / 2, 4 + rng() % 20);
      break;
    default:
      text = phrase(rng, 3);
      break;
  }
  // Up to two edits, as many as the widest fuzzy bound allows.
  for (int k = 0, n = static_cast<int>(rng() % 3); k < n; ++k) text = edit(rng, text);
  return text;
}

// Pairs of list and search text; HFM_CROSS_CHECK_PAIRS asks for more (or fewer) than the
// few thousand that keep the test quick.
int pair_count() {
  // Text that is not a number gives 0, and then no pair is run.
  if (const char* env = std::getenv("HFM_CROSS_CHECK_PAIRS")) return std::atoi(env);
#if defined(__SANITIZE_ADDRESS__)
  // Fewer pairs under AddressSanitizer, which slows the run down.
  return 2000;
#else
  return 10000;
#endif
}

TEST(RankingCrossCheck, ScoresAndRankingsMatchTheOccurrenceScanner) {
  const int kPairs = pair_count();
  const std::optional<std::string_view> kOrders[] = {std::nullopt, "downloads", " Follows ", "lastreleased",
                                                     "name"};
  // The fixed seed gives a rerun the same sequence of random values.
  std::mt19937 rng(17);
  int mismatches = 0;
  // Stops after five counted mismatches, so that one wrong rule does not fill the log with
  // thousands of reports.
  for (int pair = 0; pair < kPairs && mismatches < 5; ++pair) {
    std::vector<ModDbSummary> list;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 24); i < n; ++i) list.push_back(random_summary(rng, i));
    const std::string text = random_text(rng, list);
    const SearchQuery query = make_search_query(text);
    const PreparedQuery prepared(query);
    const auto index = build_index(list);
    // Separate working memory, so that neither scorer can depend on what the other left behind.
    Scratch scratch, reference_scratch;
    // The token matches are worked out once for the query against the whole index, then narrowed
    // to candidates; both must exist before any summary is scored.
    const TokenMatches matches(prepared, index->arena, scratch);
    const Candidates candidates = find_candidates(*index, matches);
    // Scores every summary, not just the candidates, so a real hit missing from the candidates
    // shows up as a difference.
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::int64_t want = reference::score_indexed(*index, i, prepared, reference_scratch);
      const std::int64_t got = score_indexed(*index, i, matches, &candidates, scratch);
      if (got != want) {
        ++mismatches;
        ADD_FAILURE() << "text \"" << text << "\" against \"" << list[i].name << "\": " << got
                      << " != " << want;
      }
    }
    // The ranking, through a kept index and without one.
    const auto order = kOrders[rng() % std::size(kOrders)];
    // The reference gets the order trimmed and in lower case, with trendingpoints for none, while
    // the tested functions get it raw, so " Follows " also checks their own clean-up.
    std::string order_text = order ? std::string(*order) : "trendingpoints";
    order_text.erase(0, order_text.find_first_not_of(' '));
    order_text.erase(order_text.find_last_not_of(' ') + 1);
    for (char& ch : order_text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto want = reference::rank(list, *index, prepared, order_text, reference_scratch);
    const SearchIndex kept(std::make_shared<const std::vector<ModDbSummary>>(list));
    EXPECT_EQ(rank_search_order(kept, text, order), want) << "text \"" << text << "\"";
    // The same ranking straight from the list must agree with the one through the kept index.
    if (rank_search_order(list, text, order) != want) {
      ++mismatches;
      ADD_FAILURE() << "ranking of \"" << text << "\" over " << list.size() << " summaries";
    }
    // The one-off field score, with and without fuzzy matching.
    const std::string& field = list[0].summary ? *list[0].summary : list[0].name;
    const bool fuzzy = pair % 2 == 0;
    // Declared outside the lambda because the view returned from it refers to text held by the
    // arena.
    TextArena arena;
    const FieldView view = [&] {
      const PreparedText p = arena.add(field);
      return arena.view(p);
    }();
    EXPECT_EQ(score_field(field, query, kNameWeights, fuzzy),
              reference::score_view(view, prepared, kNameWeights, fuzzy, reference_scratch))
        << "text \"" << text << "\" against \"" << field << "\"";
  }
}

// A long list is analysed in parts side by side: each field must read as it does in an
// index of its summary alone, and the tokens must be numbered in order of first use, as
// one walk over the list numbers them.
TEST(IndexBuild, AListAnalysedInPartsHoldsWhatEachSummaryAloneHolds) {
  std::mt19937 rng(23);
  std::vector<ModDbSummary> list;
  for (int i = 0; i < 4500; ++i) list.push_back(random_summary(rng, i));
  const auto index = build_index(list);
  ASSERT_EQ(index->summaries.size(), list.size());
  const auto& distinct = index->arena.distinct();
  std::uint32_t next_new_id = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // An index of this summary alone serves as the expected result.
    const auto alone = build_index(list[i]);
    const SummaryFields& f = index->summaries[i];
    const SummaryFields& g = alone->summaries[0];
    ASSERT_EQ(std::make_tuple(f.ids, f.tags, f.author, f.summary),
              std::make_tuple(g.ids, g.tags, g.author, g.summary));
    // A summary's fields reach up to the first field of the next one; the last summary's run to
    // the end of the array.
    const std::uint32_t fields = i + 1 < list.size()
                                     ? index->summaries[i + 1].first - f.first
                                     : static_cast<std::uint32_t>(index->fields.size() - f.first);
    ASSERT_EQ(fields, alone->fields.size()) << "summary " << i;
    for (std::uint32_t k = 0; k < fields; ++k) {
      const FieldView& got = index->fields[f.first + k];
      const FieldView& want = alone->fields[k];
      // The text views compare by content, so it does not matter that the two indexes hold their
      // text in different buffers.
      ASSERT_EQ(std::make_tuple(got.a, got.b, got.blank, got.mask, got.token_count),
                std::make_tuple(want.a, want.b, want.blank, want.mask, want.token_count))
          << "summary " << i << " field " << k;
      for (std::uint32_t t = 0; t < got.token_count; ++t) {
        const TokenRef& ref = got.tokens[t];
        ASSERT_EQ(got.token(t), want.token(t));
        // The id is left out, since it depends on the tokens of earlier summaries.
        ASSERT_EQ(std::make_tuple(ref.chars, ref.mask),
                  std::make_tuple(want.tokens[t].chars, want.tokens[t].mask));
        // A token is either known, with a smaller id, or new, with exactly the next one. For "ore
        // stone ore bridge" the ids are 0, 1, 0, 2; a 3 in place of the 2 would fail here.
        ASSERT_LE(ref.id, next_new_id) << "token \"" << got.token(t) << "\" numbered out of order";
        if (ref.id == next_new_id) ++next_new_id;
        const TokenRef& d = distinct[ref.id];
        // The id must lead back to the same text, which would catch two parts giving one number to
        // different tokens.
        ASSERT_EQ(std::string_view(index->arena.distinct_bytes() + d.offset, d.bytes), got.token(t));
      }
    }
  }
  // Every entry of the distinct table was met in some field, so it holds no unused or duplicate
  // numbers.
  EXPECT_EQ(next_new_id, distinct.size());
}

}  // namespace
}  // namespace hfm::mod_search::detail
