#include "services/mod_search/scoring.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace hfm::mod_search::detail {
namespace {

constexpr std::int64_t kCompactOnlyDeduction = 300;
constexpr std::int64_t kTokenPenalty = 120;
constexpr std::int64_t kInOrderBonus = 250;
constexpr std::int64_t kFuzzyEditPenalty = 10;
constexpr std::int64_t kJoinedBase = 1200;
constexpr std::int64_t kJoinedPerEdit = 200;
constexpr std::int64_t kNameTokenCost = 15;
constexpr std::int64_t kNameBonus = 150;
constexpr std::int64_t kSummaryBonus = 50;
constexpr std::int64_t kIdentifierBonus = 80;

std::size_t diff(std::size_t x, std::size_t y) { return x > y ? x - y : y - x; }

std::int64_t token_match(const FieldView& field, const PreparedQuery& query, std::int64_t base, bool fuzzy,
                         Scratch& scratch, bool& matched) {
  matched = false;
  std::int64_t penalty = 0;
  bool in_order = true;
  std::uint32_t last = 0;
  const auto& tokens = query.q.tokens;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string_view qt = tokens[k];
    if (qt.empty()) return 0;  // matches no field token
    const std::size_t q_chars = query.token_chars[k];
    const bool try_prefix = qt.size() >= 2;
    const bool try_fuzzy = fuzzy && q_chars >= 4;
    const std::size_t bound = q_chars < 7 ? 1 : 2;
    const std::uint64_t q_mask = query.token_masks[k];
    constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t exact = kNone, prefix = kNone, near = kNone;
    std::size_t near_distance = std::numeric_limits<std::size_t>::max();
    for (std::uint32_t i = 0; i < field.token_count; ++i) {
      const TokenRef& ref = field.tokens[i];
      const char* ft = field.base + ref.offset;
      // The first byte is compared inline: most tokens differ there.
      const bool head = ft[0] == qt[0];
      if (head && ref.bytes == qt.size() && std::memcmp(ft, qt.data(), qt.size()) == 0) {
        exact = i;
        break;
      }
      if (prefix != kNone) continue;  // only an exact match can still change the outcome
      if (try_prefix && head && ref.bytes > qt.size() && std::memcmp(ft, qt.data(), qt.size()) == 0) {
        prefix = i;
        continue;
      }
      // A distance of 1 cannot be beaten by a later fuzzy candidate (0 means equal).
      if (try_fuzzy && near_distance > 1 && diff(ref.chars, q_chars) <= bound &&
          may_be_within(q_mask, ref.mask, bound)) {
        const std::string_view ft_view(ft, ref.bytes);
        const auto d = bounded_distance(qt, q_chars, ft_view, ref.chars, bound, scratch.distance);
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
    if (k > 0 && pos <= last) in_order = false;
    last = pos;
  }
  matched = true;
  const std::int64_t score = base - kTokenPenalty * penalty + (in_order ? kInOrderBonus : 0);
  return std::max<std::int64_t>(score, 1);
}

// The query as one word against two or three adjacent field tokens run together
// ("betterruinz" against "Better Ruins").
std::int64_t joined_tokens(const FieldView& field, const PreparedQuery& query, std::int64_t base,
                           Scratch& scratch) {
  const std::size_t c_chars = query.compact_chars;
  const std::size_t bound = c_chars < 10 ? 1 : 2;
  const std::uint32_t widest = std::min<std::uint32_t>(3, field.token_count);
  std::optional<std::size_t> best;
  for (std::uint32_t width = 2; width <= widest; ++width) {
    for (std::uint32_t start = 0; start + width <= field.token_count; ++start) {
      std::size_t chars = 0;
      std::uint64_t mask = 0;
      for (std::uint32_t t = start; t < start + width; ++t) {
        chars += field.tokens[t].chars;
        mask |= field.tokens[t].mask;
      }
      if (diff(chars, c_chars) > bound || !may_be_within(query.compact_mask, mask, bound)) continue;
      // A field's tokens lie back to back in the arena, so the window is one view.
      const TokenRef& first = field.tokens[start];
      const TokenRef& last = field.tokens[start + width - 1];
      const std::string_view joined(field.base + first.offset, last.offset + last.bytes - first.offset);
      const auto d = bounded_distance(query.q.compact, c_chars, joined, chars, bound, scratch.distance);
      if (d && (!best || *d < *best)) best = d;
    }
  }
  if (!best) return 0;
  const std::int64_t score = base - (kJoinedPerEdit * static_cast<std::int64_t>(*best) + kJoinedBase);
  return std::max<std::int64_t>(score, 1);
}

// Substring test tuned for the short needles of search texts: most candidate positions
// fail on the second byte, so the library compare is called only past it.
bool contains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  if (needle.empty()) return true;
  const char first = needle[0];
  if (needle.size() == 1) return std::memchr(hay.data(), first, hay.size()) != nullptr;
  const char second = needle[1];
  const char* p = hay.data();
  const char* const last = hay.data() + (hay.size() - needle.size());
  while (p <= last) {
    p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
    if (!p) return false;
    if (p[1] == second && std::memcmp(p + 2, needle.data() + 2, needle.size() - 2) == 0) return true;
    ++p;
  }
  return false;
}

bool without_spaces_equals(std::string_view spaced, std::string_view compact) {
  std::size_t j = 0;
  for (const char ch : spaced) {
    if (ch == ' ') continue;
    if (j >= compact.size() || compact[j] != ch) return false;
    ++j;
  }
  return j == compact.size();
}

}  // namespace

PreparedQuery::PreparedQuery(const SearchQuery& query) : q(query) {
  token_chars.reserve(query.tokens.size());
  token_masks.reserve(query.tokens.size());
  for (const auto& t : query.tokens) {
    token_chars.push_back(count_code_points(t));
    token_masks.push_back(code_point_mask(t));
  }
  compact_chars = count_code_points(query.compact);
  compact_mask = code_point_mask(query.compact);
  forms_agree = without_spaces_equals(query.normalized, query.compact);
}

std::int64_t score_view(const FieldView& field, const PreparedQuery& query, FieldWeights w, bool fuzzy,
                        Scratch& scratch) {
  if (field.blank) return 0;
  const std::string_view n = query.q.normalized;
  const std::string_view c = query.q.compact;
  const bool skip_whole_text = query.forms_agree && !c.empty() && !contains(field.b, c);
  if (!skip_whole_text) {
    if (field.a == n) return w.exact;
    if (field.b == c) return w.exact - kCompactOnlyDeduction;
    if (!n.empty() && field.a.starts_with(n)) return w.prefix;
    if (!c.empty() && field.b.starts_with(c)) return w.prefix - kCompactOnlyDeduction;
    if (!n.empty() && contains(field.a, n)) return w.contains;
    if (!c.empty() && contains(field.b, c)) return w.contains - kCompactOnlyDeduction;
  }
  if (!query.q.tokens.empty() && field.token_count > 0) {
    bool matched = false;
    const std::int64_t s = token_match(field, query, w.base, fuzzy, scratch, matched);
    if (matched) return s;
  }
  if (fuzzy && query.q.tokens.size() == 1 && query.compact_chars >= 6 && field.token_count >= 2) {
    return joined_tokens(field, query, w.base, scratch);
  }
  return 0;
}

namespace {

void add_summary(IndexData& index, std::vector<PreparedText>& prepared, const ModDbSummary& s) {
  SummaryFields f;
  f.first = static_cast<std::uint32_t>(prepared.size());
  prepared.push_back(index.arena.add(s.name));
  for (const auto& id : s.modidstrs) prepared.push_back(index.arena.add(id));
  f.ids = static_cast<std::uint32_t>(s.modidstrs.size());
  if (s.urlalias) {
    prepared.push_back(index.arena.add(*s.urlalias));
    ++f.ids;
  }
  if (s.author) {
    prepared.push_back(index.arena.add(*s.author));
    f.author = true;
  }
  for (const auto& tag : s.tags) prepared.push_back(index.arena.add(tag));
  f.tags = static_cast<std::uint32_t>(s.tags.size());
  if (s.summary) {
    prepared.push_back(index.arena.add(*s.summary));
    f.summary = true;
  }
  index.summaries.push_back(f);
}

std::size_t text_bytes(const ModDbSummary& s) {
  std::size_t n = s.name.size() + s.summary.value_or("").size() + s.author.value_or("").size() +
                  s.urlalias.value_or("").size();
  for (const auto& t : s.modidstrs) n += t.size();
  for (const auto& t : s.tags) n += t.size();
  return n;
}

void finish(IndexData& index, const std::vector<PreparedText>& prepared) {
  index.fields.reserve(prepared.size());
  for (const auto& p : prepared) index.fields.push_back(index.arena.view(p));
}

}  // namespace

std::unique_ptr<IndexData> build_index(const std::vector<ModDbSummary>& summaries) {
  auto owned = std::make_unique<IndexData>();
  IndexData& index = *owned;
  std::size_t bytes = 0;
  for (const auto& s : summaries) bytes += text_bytes(s);
  // Forms A and B plus the tokens take about three times the text; lower-casing may grow it.
  index.arena.reserve(bytes * 3 + 64, bytes / 3 + 16);
  index.summaries.reserve(summaries.size());
  std::vector<PreparedText> prepared;
  prepared.reserve(summaries.size() * 8);
  for (const auto& s : summaries) add_summary(index, prepared, s);
  finish(index, prepared);
  return owned;
}

std::unique_ptr<IndexData> build_index(const ModDbSummary& summary) {
  auto owned = std::make_unique<IndexData>();
  std::vector<PreparedText> prepared;
  add_summary(*owned, prepared, summary);
  finish(*owned, prepared);
  return owned;
}

std::int64_t score_indexed(const IndexData& index, std::size_t i, const PreparedQuery& query,
                           Scratch& scratch) {
  const SummaryFields& f = index.summaries[i];
  const FieldView* field = index.fields.data() + f.first;

  const FieldView& name = *field++;
  const std::int64_t s = score_view(name, query, kNameWeights, true, scratch);
  const std::int64_t n = s != 0 ? s - kNameTokenCost * name.token_count + kNameBonus : 0;

  std::int64_t ids = 0;
  for (std::uint32_t k = 0; k < f.ids; ++k) {
    ids = std::max(ids, score_view(*field++, query, kIdentifierWeights, true, scratch));
  }
  std::int64_t people = 0;
  if (f.author) people = score_view(*field++, query, kAuthorWeights, true, scratch);
  for (std::uint32_t k = 0; k < f.tags; ++k) {
    people = std::max(people, score_view(*field++, query, kTagWeights, false, scratch));
  }
  const std::int64_t desc = f.summary ? score_view(*field, query, kSummaryWeights, false, scratch) : 0;

  std::int64_t total = std::max({n, ids, people, desc, std::int64_t{0}});
  if (total == 0) return 0;
  if (n > 0) {
    if (desc > 0) total += kSummaryBonus;
    if (ids > 0) total += kIdentifierBonus;
  }
  return total;
}

}  // namespace hfm::mod_search::detail
