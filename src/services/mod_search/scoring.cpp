#include "services/mod_search/scoring.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/task/task.hpp"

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

// The edits allowed between the query run together and a window of field tokens.
std::size_t joined_bound(std::size_t compact_chars) { return compact_chars < 10 ? 1 : 2; }

std::uint64_t length_bit(std::size_t chars) { return std::uint64_t{1} << std::min<std::size_t>(chars, 63); }

// The bits of join_lengths that a window within the bound of the query's length sets.
std::uint64_t joined_lengths(std::size_t compact_chars) {
  const std::size_t bound = joined_bound(compact_chars);
  std::uint64_t bits = 0;
  for (std::size_t n = compact_chars > bound ? compact_chars - bound : 0; n <= compact_chars + bound; ++n) {
    bits |= length_bit(n);
  }
  return bits;
}

std::int64_t token_match(const FieldView& field, const TokenMatches& matches, std::int64_t base, bool fuzzy,
                         bool& matched) {
  matched = false;
  std::int64_t penalty = 0;
  bool in_order = true;
  std::uint32_t last = 0;
  const std::size_t count = matches.query.q.tokens.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* code = matches.codes.data() + k * matches.distinct;
    constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t exact = kNone, prefix = kNone, near = kNone;
    std::size_t near_distance = std::numeric_limits<std::size_t>::max();
    // The first exact token wins; else the first prefix; else the first of the fewest edits.
    for (std::uint32_t i = 0; i < field.token_count; ++i) {
      const std::uint8_t c = code[field.tokens[i].id];
      if (c == TokenMatches::kExact) {
        exact = i;
        break;
      }
      if (prefix != kNone || c == TokenMatches::kNone) continue;
      if (c == TokenMatches::kPrefix) {
        prefix = i;
      } else if (fuzzy && std::size_t{c} - TokenMatches::kNear < near_distance) {
        near_distance = std::size_t{c} - TokenMatches::kNear;
        near = i;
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
  const std::size_t bound = joined_bound(c_chars);
  // Every window's characters are the field's, so a field missing too many rules them all out.
  if (!at_most_bits(query.compact_mask & ~field.mask, bound)) return 0;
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

// Substring test tuned for the short texts and needles of search: many starts at a time
// are tested for the needle's first two bytes, and only those are compared in full.
bool contains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  if (needle.empty()) return true;
  if (needle.size() == 1) return std::memchr(hay.data(), needle[0], hay.size()) != nullptr;
  const auto first = static_cast<unsigned char>(needle[0]);
  const auto second = static_cast<unsigned char>(needle[1]);
  const char* const rest = needle.data() + 2;
  const std::size_t rest_size = needle.size() - 2;
  const char* p = hay.data();
  const char* const last = hay.data() + (hay.size() - needle.size());  // the last start
  const auto at = [&](const char* q) {
    return static_cast<unsigned char>(q[0]) == first && static_cast<unsigned char>(q[1]) == second &&
           std::memcmp(q + 2, rest, rest_size) == 0;
  };
#if defined(__SSE2__)
  // Sixteen starts at a time where the vector unit is there (always on x86-64).
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
  const __m128i seconds = _mm_set1_epi8(static_cast<char>(second));
  for (; last - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, firsts), _mm_cmpeq_epi8(y, seconds))));
    for (; hits != 0; hits &= hits - 1) {
      if (std::memcmp(p + std::countr_zero(hits) + 2, rest, rest_size) == 0) return true;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    // Starts p .. p + 7 read bytes up to p + 8, which lie within the text while p + 7 < last + 1.
    for (; last - p >= 8; p += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, p, 8);
      std::memcpy(&y, p + 1, 8);
      const std::uint64_t v = (x ^ (kOnes * first)) | (y ^ (kOnes * second));
      // A high bit for every zero byte of v (and maybe for some bytes above one); each is checked.
      std::uint64_t hits = (v - kOnes) & ~v & kHighs;
      while (hits != 0) {
        if (at(p + std::countr_zero(hits) / 8)) return true;
        hits &= hits - 1;
      }
    }
  }
  for (; p <= last; ++p) {
    if (at(p)) return true;
  }
  return false;
}

// Whether `compact` begins in a token of the field that runs on into it. Form B is the
// field's tokens back to back, so every occurrence of `compact` spanning tokens begins in
// such a token, within its last `compact.size() - 1` bytes.
bool runs_across(const FieldView& field, const TokenMatches& matches) {
  const std::string_view c = matches.query.q.compact;
  const std::string_view b = field.b;
  std::size_t end = 0;
  for (std::uint32_t i = 0; i < field.token_count; ++i) {
    const std::size_t start = end;
    end += field.tokens[i].bytes;
    if (matches.runs_on(field.tokens[i].id) == 0) continue;
    for (std::size_t q = std::max(start, end - std::min(end, c.size() - 1)); q < end; ++q) {
      if (b[q] == c[0] && b.size() - q >= c.size() && b.compare(q, c.size(), c) == 0) return true;
    }
  }
  return false;
}

// Whether the bytes at `text` (at least needle.size() of them) begin with `needle`: most
// needles are a few bytes, compared here rather than through a library call.
bool begins_with(const char* text, std::string_view needle) {
  if (needle.size() > 16) return std::memcmp(text, needle.data(), needle.size()) == 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (text[i] != needle[i]) return false;
  }
  return true;
}

// text.starts_with(prefix), the first byte tested before any call: most fields differ there.
bool opens_with(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  if (prefix.empty()) return true;
  return text[0] == prefix[0] && begins_with(text.data(), prefix);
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

TokenMatches::TokenMatches(const PreparedQuery& prepared, const TextArena& arena, Scratch& scratch)
    : query(prepared), distinct(arena.distinct().size()) {
  const auto& tokens = query.q.tokens;
  codes.assign(tokens.size() * distinct, kNone);
  flags.resize(distinct);
  // What each query token needs of a distinct token, so that one pass over the distinct
  // tokens (as large as the vocabulary, beyond the nearest caches) serves them all.
  struct Test {
    std::string_view text;
    std::size_t chars;
    bool try_prefix, try_fuzzy;
    std::size_t bound;
    std::uint64_t mask;
    std::uint8_t flag;  // matching tokens are flagged (the first kFlaggedTokens only)
    std::uint8_t* out;
  };
  std::vector<Test> tests;
  tests.reserve(tokens.size());
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string_view qt = tokens[k];
    if (qt.empty()) continue;  // matches no token
    const std::size_t q_chars = query.token_chars[k];
    tests.push_back({qt, q_chars, qt.size() >= 2,
                     q_chars >= 4,  // applied only where the field allows it
                     q_chars < 7 ? std::size_t{1} : std::size_t{2}, query.token_masks[k],
                     k < kFlaggedTokens ? static_cast<std::uint8_t>(1u << k) : std::uint8_t{0},
                     codes.data() + k * distinct});
  }
  const std::string_view c = query.q.compact;
  compact_known = query.forms_agree && !c.empty();
  if (compact_known) slot = std::make_unique_for_overwrite<std::uint32_t[]>(distinct);
  // Per byte value, the positions in `compact` that hold it (for the first 64 bytes): an
  // ending of n bytes that begins `compact` ends in byte n - 1 of it, and a token that
  // continues it from byte k begins with byte k.
  const bool short_compact = c.size() <= 64;
  std::uint64_t where[256] = {};
  if (compact_known && short_compact) {
    for (std::size_t k = 0; k < c.size(); ++k)
      where[static_cast<unsigned char>(c[k])] |= std::uint64_t{1} << k;
  }
  const std::uint64_t not_last =
      compact_known && short_compact ? (std::uint64_t{1} << (c.size() - 1)) - 1 : 0;
  const auto ends_in = [&](std::string_view token, std::size_t n) {
    return begins_with(token.data() + (token.size() - n), c.substr(0, n));
  };
  const auto begins_at = [&](std::string_view token, std::size_t k) {
    return begins_with(token.data(), c.substr(k, std::min(token.size(), c.size() - k)));
  };
  const char* base = arena.distinct_bytes();
  const TokenRef* refs = arena.distinct().data();
  for (std::size_t t = 0; t < distinct; ++t) {
    const TokenRef& ref = refs[t];
    const char* ft = base + ref.offset;
    std::uint8_t flag = 0;
    for (const Test& q : tests) {
      if (ft[0] == q.text[0] && ref.bytes >= q.text.size() && begins_with(ft, q.text)) {
        if (ref.bytes == q.text.size()) {
          q.out[t] = kExact;
          flag |= q.flag;
          continue;
        }
        if (q.try_prefix) {
          q.out[t] = kPrefix;
          flag |= q.flag;
          continue;
        }
      }
      if (q.try_fuzzy && diff(ref.chars, q.chars) <= q.bound && may_be_within(q.mask, ref.mask, q.bound)) {
        const auto d = bounded_distance(q.text, q.chars, std::string_view(ft, ref.bytes), ref.chars, q.bound,
                                        scratch.distance);
        if (d) {
          q.out[t] = static_cast<std::uint8_t>(kNear + *d);
          flag |= q.flag;
        }
      }
    }
    flags[t] = flag;
    if (!compact_known) continue;
    const std::string_view token(ft, ref.bytes);
    if (token.size() >= c.size() && (query.compact_mask & ~ref.mask) == 0 && contains(token, c)) {
      flags[t] |= kFlagInside;
      continue;
    }
    // Overlap lengths: an ending of the token that begins `compact`, and the offsets of the
    // later parts of `compact` that the token begins (or that lie within its start).
    std::uint64_t ends = 0, begins = 0;
    if (short_compact) {
      for (std::uint64_t m = where[static_cast<unsigned char>(token.back())] & not_last; m != 0; m &= m - 1) {
        const std::size_t n = static_cast<std::size_t>(std::countr_zero(m)) + 1;
        if (n <= token.size() && ends_in(token, n)) ends |= length_bit(n);
      }
      for (std::uint64_t m = where[static_cast<unsigned char>(token[0])] & ~std::uint64_t{1}; m != 0;
           m &= m - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(m));
        if (begins_at(token, k)) begins |= length_bit(k);
      }
    } else {
      for (std::size_t n = std::min(token.size(), c.size() - 1); n > 0; --n) {
        if (ends_in(token, n)) ends |= length_bit(n);
      }
      for (std::size_t k = 1; k < c.size(); ++k) {
        if (begins_at(token, k)) begins |= length_bit(k);
      }
    }
    if ((ends | begins) == 0) continue;
    flags[t] |= kFlagAcross;
    slot[t] = static_cast<std::uint32_t>(overlaps.size());
    overlaps.push_back({static_cast<std::uint32_t>(t), ends, begins});
  }
}

std::int64_t score_view(const FieldView& field, const TokenMatches& matches, FieldWeights w, bool fuzzy,
                        FieldHint hint, Scratch& scratch) {
  if (field.blank) return 0;
  const PreparedQuery& query = matches.query;
  const std::string_view n = query.q.normalized;
  const std::string_view c = query.q.compact;
  bool skip_whole_text = false;
  bool spans = false;  // `compact` was found only across tokens
  if (query.forms_agree && !c.empty()) {
    // A character of `compact` missing from form B settles the substring test at once.
    switch (hint.compact) {
      case FieldHint::kAbsent:
        skip_whole_text = true;
        break;
      case FieldHint::kAcross:
        spans = (query.compact_mask & ~field.mask) == 0 && runs_across(field, matches);
        skip_whole_text = !spans;
        break;
      case FieldHint::kPresent:
        break;
      default:
        skip_whole_text = (query.compact_mask & ~field.mask) != 0 || !contains(field.b, c);
        break;
    }
  }
  if (!skip_whole_text) {
    if (field.a.size() == n.size() && opens_with(field.a, n)) return w.exact;
    if (field.b.size() == c.size() && opens_with(field.b, c)) return w.exact - kCompactOnlyDeduction;
    if (!n.empty() && opens_with(field.a, n)) return w.prefix;
    if (!c.empty() && opens_with(field.b, c)) return w.prefix - kCompactOnlyDeduction;
    // A token holding `compact` lies inside one word of form A, so a one-word query is in A
    // too; one found across tokens may not be.
    const bool in_one_token = hint.compact == FieldHint::kPresent && query.forms_agree;
    const bool present = in_one_token || spans;
    if (!n.empty() && ((in_one_token && n == c) || contains(field.a, n))) return w.contains;
    if (!c.empty() && (present || contains(field.b, c))) return w.contains - kCompactOnlyDeduction;
  }
  if (hint.tokens && !query.q.tokens.empty() && field.token_count > 0) {
    bool matched = false;
    const std::int64_t s = token_match(field, matches, w.base, fuzzy, matched);
    if (matched) return s;
  }
  if (fuzzy && query.q.tokens.size() == 1 && query.compact_chars >= 6 && field.token_count >= 2) {
    return joined_tokens(field, query, w.base, scratch);
  }
  return 0;
}

namespace {

// The summary's fields, each made by `add` onto the end of `prepared`.
template <class Add>
SummaryFields add_summary(std::pmr::vector<PreparedText>& prepared, const ModDbSummary& s, Add&& add) {
  SummaryFields f;
  f.first = static_cast<std::uint32_t>(prepared.size());
  prepared.push_back(add(s.name));
  for (const auto& id : s.modidstrs) prepared.push_back(add(id));
  f.ids = static_cast<std::uint32_t>(s.modidstrs.size());
  if (s.urlalias) {
    prepared.push_back(add(*s.urlalias));
    ++f.ids;
  }
  if (s.author) {
    prepared.push_back(add(*s.author));
    f.author = true;
  }
  for (const auto& tag : s.tags) prepared.push_back(add(tag));
  f.tags = static_cast<std::uint32_t>(s.tags.size());
  if (s.summary) {
    prepared.push_back(add(*s.summary));
    f.summary = true;
  }
  return f;
}

std::size_t text_bytes(const ModDbSummary& s) {
  std::size_t n = s.name.size() + s.summary.value_or("").size() + s.author.value_or("").size() +
                  s.urlalias.value_or("").size();
  for (const auto& t : s.modidstrs) n += t.size();
  for (const auto& t : s.tags) n += t.size();
  return n;
}

// `lists`: the fields in order, in one list or in one per part.
void finish(IndexData& index, const std::vector<const std::pmr::vector<PreparedText>*>& lists) {
  // One pass over the fields and their tokens (as large as the text, beyond the nearest
  // caches) makes each field's view, token ids and joined-token lengths.
  std::size_t count = 0, token_total = 0;
  for (const auto* list : lists) {
    count += list->size();
    for (const auto& p : *list) token_total += p.tok_count;
  }
  index.fields.reserve(count);
  index.join_masks.reserve(count);
  index.join_lengths.reserve(count);
  index.token_begin.resize(count + 1);
  index.token_ids.resize(token_total);
  std::size_t f = 0;
  for (const auto* list : lists) {
    for (const PreparedText& p : *list) {
      const FieldView& field = index.fields.emplace_back(index.arena.view(p));
      index.join_masks.push_back(field.token_count >= 2 ? field.mask : 0);
      index.token_begin[f + 1] = index.token_begin[f] + field.token_count;
      std::uint32_t* ids = index.token_ids.data() + index.token_begin[f];
      std::uint64_t lengths = 0;
      for (std::uint32_t i = 0; i < field.token_count; ++i) {
        ids[i] = field.tokens[i].id;
        // Windows of two and three tokens ending at token i.
        if (i >= 1) {
          const std::size_t two = std::size_t{field.tokens[i - 1].chars} + field.tokens[i].chars;
          lengths |= length_bit(two);
          if (i >= 2) lengths |= length_bit(two + field.tokens[i - 2].chars);
        }
      }
      index.join_lengths.push_back(lengths);
      ++f;
    }
  }
  // The fuzzy fields are the name, the identifiers and the author.
  index.summary_join_masks.reserve(index.summaries.size());
  index.summary_join_lengths.reserve(index.summaries.size());
  index.fuzzy_fields.assign((index.fields.size() + 63) / 64, 0);
  for (const SummaryFields& f : index.summaries) {
    std::uint64_t mask = 0, lengths = 0;
    for (std::uint32_t k = f.first; k < f.fuzzy_end(); ++k) {
      mask |= index.join_masks[k];
      lengths |= index.join_lengths[k];
      index.fuzzy_fields[k / 64] |= std::uint64_t{1} << (k % 64);
    }
    index.summary_join_masks.push_back(mask);
    index.summary_join_lengths.push_back(lengths);
  }
  index.owners.reserve(index.fields.size());
  for (std::uint32_t s = 0; s < index.summaries.size(); ++s) {
    const std::uint32_t end = s + 1 < index.summaries.size()
                                  ? index.summaries[s + 1].first
                                  : static_cast<std::uint32_t>(index.fields.size());
    index.owners.resize(end, s);
  }
  // Postings: each field once per distinct token it holds, counted, then placed.
  const std::size_t distinct = index.arena.distinct().size();
  const auto each_posting = [&](auto&& visit) {
    std::vector<std::uint32_t> last(distinct, std::numeric_limits<std::uint32_t>::max());
    for (std::uint32_t f = 0; f < index.fields.size(); ++f) {
      for (std::uint32_t t = index.token_begin[f]; t < index.token_begin[f + 1]; ++t) {
        const std::uint32_t id = index.token_ids[t];
        if (last[id] == f) continue;
        last[id] = f;
        visit(id, f);
      }
    }
  };
  index.posting_begin.assign(distinct + 1, 0);
  each_posting([&](std::uint32_t id, std::uint32_t) { ++index.posting_begin[id + 1]; });
  for (std::size_t t = 0; t < distinct; ++t) index.posting_begin[t + 1] += index.posting_begin[t];
  index.postings.resize(index.posting_begin[distinct]);
  std::vector<std::uint32_t> next(index.posting_begin.begin(), index.posting_begin.end() - 1);
  each_posting([&](std::uint32_t id, std::uint32_t f) { index.postings[next[id]++] = f; });
}

}  // namespace

std::unique_ptr<IndexData> build_index(const std::vector<ModDbSummary>& summaries) {
  auto owned = std::make_unique<IndexData>();
  IndexData& index = *owned;
  // The tokens (form B) and form A take about twice the text; lower-casing may grow it.
  const auto text_room = [](std::size_t bytes) { return bytes * 2 + 64; };
  const auto token_room = [](std::size_t bytes) { return bytes / 3 + 16; };
  const std::size_t count = summaries.size();
  const std::size_t field_room = count * 8;
  // One block for what the build fills: per token its id and posting, per field its view,
  // masks and owner, per summary its fields and unions, and a quarter more for the
  // distinct tokens and their table; and the texts and their tokens unless parts hold them.
  const auto expect_room = [&](std::size_t bytes, bool texts) {
    std::size_t room = token_room(bytes) * 8 +
                       field_room * (sizeof(FieldView) + 2 * sizeof(std::uint64_t) + 8) +
                       count * (sizeof(SummaryFields) + 2 * sizeof(std::uint64_t));
    if (texts) room += text_room(bytes) + token_room(bytes) * sizeof(TokenRef);
    index.memory.expect(room + room / 4 + 4096);
  };
  // Texts are analysed in parts side by side, a thread each, once a list is this long;
  // their tokens are then numbered part after part, so that the index is the same.
  constexpr std::size_t kSummariesPerPart = 1024;
  constexpr std::size_t kMostParts = 4;
  const std::size_t parts = std::min(
      {kMostParts, std::max<std::size_t>(std::thread::hardware_concurrency(), 1), count / kSummariesPerPart});
  if (parts < 2) {
    std::size_t bytes = 0;
    for (const auto& s : summaries) bytes += text_bytes(s);
    expect_room(bytes, true);
    index.arena.reserve(text_room(bytes), token_room(bytes));
    index.summaries.reserve(count);
    memory::BlockArena scratch;
    scratch.expect(field_room * sizeof(PreparedText) + 64);
    std::pmr::vector<PreparedText> prepared(&scratch);
    prepared.reserve(field_room);
    for (const auto& s : summaries) {
      index.summaries.push_back(
          add_summary(prepared, s, [&](std::string_view t) { return index.arena.add(t); }));
    }
    finish(index, {&prepared});
  } else {
    struct Analysed {
      TextArena::Part* part = nullptr;
      std::size_t bytes = 0;
      std::pmr::vector<PreparedText> prepared;
      std::vector<SummaryFields> fields;
    };
    std::vector<Analysed> analysed(parts);
    for (Analysed& a : analysed) a.part = &index.arena.add_part();
    task::parallel_for(parts, task::LoopOptions{parts, true, {}}, [&](std::size_t k) {
      Analysed& a = analysed[k];
      const std::size_t begin = count * k / parts, end = count * (k + 1) / parts;
      for (std::size_t i = begin; i < end; ++i) a.bytes += text_bytes(summaries[i]);
      a.part->reserve(text_room(a.bytes), token_room(a.bytes), (end - begin) * 8 * sizeof(PreparedText));
      a.prepared = std::pmr::vector<PreparedText>(a.part->memory());
      a.prepared.reserve((end - begin) * 8);
      a.fields.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        a.fields.push_back(
            add_summary(a.prepared, summaries[i], [&](std::string_view t) { return a.part->add(t); }));
      }
    });
    std::size_t bytes = 0;
    for (const Analysed& a : analysed) bytes += a.bytes;
    expect_room(bytes, false);
    index.arena.expect_tokens(token_room(bytes));
    index.summaries.reserve(count);
    std::vector<const std::pmr::vector<PreparedText>*> lists;
    std::uint32_t base = 0;
    for (Analysed& a : analysed) {
      index.arena.intern(*a.part);
      for (SummaryFields f : a.fields) {
        f.first += base;
        index.summaries.push_back(f);
      }
      base += static_cast<std::uint32_t>(a.prepared.size());
      lists.push_back(&a.prepared);
    }
    finish(index, lists);
  }
  return owned;
}

std::unique_ptr<IndexData> build_index(const ModDbSummary& summary) {
  auto owned = std::make_unique<IndexData>();
  std::pmr::vector<PreparedText> prepared;
  owned->summaries.push_back(
      add_summary(prepared, summary, [&](std::string_view t) { return owned->arena.add(t); }));
  finish(*owned, {&prepared});
  return owned;
}

namespace {

bool whole_text_known(const PreparedQuery& query) { return query.forms_agree && !query.q.compact.empty(); }

bool may_join(const PreparedQuery& query) { return query.q.tokens.size() == 1 && query.compact_chars >= 6; }

// What the field's tokens tell of it. Form B holds `compact` when a token does, and may
// hold it across tokens only where a token running on into `compact` is followed by one
// that continues it at the same overlap.
FieldHint hint_of(const IndexData& index, std::size_t f, const TokenMatches& matches) {
  FieldHint hint;
  const std::uint32_t* ids = index.token_ids.data() + index.token_begin[f];
  const std::uint32_t count = index.token_begin[f + 1] - index.token_begin[f];
  std::uint8_t seen = 0;
  for (std::uint32_t j = 0; j < count; ++j) seen |= matches.flags[ids[j]];
  if (matches.compact_known) {
    hint.compact = FieldHint::kAbsent;
    if ((seen & TokenMatches::kFlagInside) != 0) {
      hint.compact = FieldHint::kPresent;
    } else if ((seen & TokenMatches::kFlagAcross) != 0) {
      for (std::uint32_t j = 1; j < count; ++j) {
        if ((matches.runs_on(ids[j - 1]) & matches.continues(ids[j])) != 0) {
          hint.compact = FieldHint::kAcross;
          break;
        }
      }
    }
  }
  // Up to 255 query tokens are checked; the token match itself settles any further ones.
  const std::size_t tracked = std::min<std::size_t>(matches.query.q.tokens.size(), 255);
  const std::size_t flagged = std::min(tracked, TokenMatches::kFlaggedTokens);
  const auto want = static_cast<std::uint8_t>((1u << flagged) - 1);
  hint.tokens = (seen & want) == want;
  for (std::size_t k = flagged; k < tracked && hint.tokens; ++k) {
    const std::uint8_t* code = matches.codes.data() + k * matches.distinct;
    bool any = false;
    for (std::uint32_t j = 0; j < count && !any; ++j) any = code[ids[j]] != TokenMatches::kNone;
    hint.tokens = any;
  }
  return hint;
}

}  // namespace

Candidates find_candidates(const IndexData& index, const TokenMatches& matches) {
  const std::size_t count = index.summaries.size();
  const PreparedQuery& query = matches.query;
  Candidates out;
  if (!whole_text_known(query) || query.q.tokens.empty()) {
    out.summaries.resize(count);
    for (std::size_t i = 0; i < count; ++i) out.summaries[i] = static_cast<std::uint32_t>(i);
    return out;
  }
  // A field may score only when it holds a match of each query token, a token holding
  // `compact`, a token running on into it and one continuing it at the same overlap, or
  // when the joined-token rule may apply.
  std::vector<std::uint64_t>& fields = out.fields;
  fields.assign((index.fields.size() + 63) / 64, 0);
  const auto mark_field = [&](std::uint32_t f) { fields[f / 64] |= std::uint64_t{1} << (f % 64); };
  const auto mark = [&](std::uint32_t t) {
    for (std::uint32_t p = index.posting_begin[t]; p < index.posting_begin[t + 1]; ++p)
      mark_field(index.postings[p]);
  };
  // Marking the fields of a common token can cost more than scoring the fields it would
  // rule out: a set of fields held this many times more often than another is not walked.
  constexpr std::size_t kPostingsPerScoredField = 8;
  // The token rule needs a match of every query token (of the first 255 checked): the
  // fields holding a match of the query token whose matches the fewest fields hold, less
  // those lacking a match of another not much more common.
  const std::size_t checked = std::min<std::size_t>(query.q.tokens.size(), 255);
  std::vector<std::size_t> held(checked, 0);
  std::size_t rarest = 0;
  if (checked > 1) {
    for (std::size_t k = 0; k < checked; ++k) {
      for (std::uint32_t t = 0; t < matches.distinct; ++t) {
        if (matches.code(k, t) != TokenMatches::kNone)
          held[k] += index.posting_begin[t + 1] - index.posting_begin[t];
      }
      if (held[k] < held[rarest]) rarest = k;
    }
  }
  // A near match counts only in the fuzzy fields.
  const auto mark_matches = [&](std::size_t k, std::vector<std::uint64_t>& bits) {
    for (std::uint32_t t = 0; t < matches.distinct; ++t) {
      const std::uint8_t code = matches.code(k, t);
      if (code == TokenMatches::kNone) continue;
      const bool near = code >= TokenMatches::kNear;
      for (std::uint32_t p = index.posting_begin[t]; p < index.posting_begin[t + 1]; ++p) {
        const std::uint32_t f = index.postings[p];
        const std::uint64_t bit = std::uint64_t{1} << (f % 64);
        bits[f / 64] |= near ? index.fuzzy_fields[f / 64] & bit : bit;
      }
    }
  };
  if (checked == 1) {
    mark_matches(0, fields);
  } else {
    std::vector<std::uint64_t> rule(fields.size()), other;
    mark_matches(rarest, rule);
    for (std::size_t k = 0; k < checked; ++k) {
      if (k == rarest || held[k] / kPostingsPerScoredField > held[rarest]) continue;
      other.assign(fields.size(), 0);
      mark_matches(k, other);
      for (std::size_t w = 0; w < fields.size(); ++w) rule[w] &= other[w];
    }
    for (std::size_t w = 0; w < fields.size(); ++w) fields[w] |= rule[w];
  }
  for (std::uint32_t t = 0; t < matches.distinct; ++t) {
    if ((matches.flags[t] & TokenMatches::kFlagInside) != 0) mark(t);
  }
  // Across tokens, a field needs both kinds at a shared overlap. The fields holding both
  // are marked, unless the kind held by more fields is so common that walking its
  // postings costs more than scoring the fields of the other kind: then those are marked.
  std::uint64_t ending = 0, continuing = 0;  // the overlaps that some token offers
  for (const auto& o : matches.overlaps) {
    ending |= o.ends;
    continuing |= o.begins;
  }
  const std::uint64_t shared = ending & continuing;
  if (shared != 0) {
    std::size_t ends = 0, begins = 0;
    for (const auto& o : matches.overlaps) {
      const std::size_t n = index.posting_begin[o.id + 1] - index.posting_begin[o.id];
      if ((o.ends & shared) != 0) ends += n;
      if ((o.begins & shared) != 0) begins += n;
    }
    if (std::max(ends, begins) / kPostingsPerScoredField > std::min(ends, begins)) {
      for (const auto& o : matches.overlaps) {
        if (((ends <= begins ? o.ends : o.begins) & shared) != 0) mark(o.id);
      }
    } else {
      std::vector<std::uint64_t> ending_fields(fields.size()), continuing_fields(fields.size());
      const auto mark_in = [&](std::vector<std::uint64_t>& bits, std::uint32_t t) {
        for (std::uint32_t p = index.posting_begin[t]; p < index.posting_begin[t + 1]; ++p) {
          const std::uint32_t f = index.postings[p];
          bits[f / 64] |= std::uint64_t{1} << (f % 64);
        }
      };
      for (const auto& o : matches.overlaps) {
        if ((o.ends & shared) != 0) mark_in(ending_fields, o.id);
        if ((o.begins & shared) != 0) mark_in(continuing_fields, o.id);
      }
      for (std::size_t w = 0; w < fields.size(); ++w) fields[w] |= ending_fields[w] & continuing_fields[w];
    }
  }
  if (may_join(query)) {
    const std::size_t bound = joined_bound(query.compact_chars);
    const std::uint64_t lengths = joined_lengths(query.compact_chars);
    const auto joinable = [&](std::uint64_t field_lengths, std::uint64_t mask) {
      return (field_lengths & lengths) != 0 && at_most_bits(query.compact_mask & ~mask, bound);
    };
    for (std::size_t i = 0; i < count; ++i) {
      if (!joinable(index.summary_join_lengths[i], index.summary_join_masks[i])) continue;
      const SummaryFields& f = index.summaries[i];
      for (std::uint32_t k = f.first; k < f.fuzzy_end(); ++k) {
        if (joinable(index.join_lengths[k], index.join_masks[k])) mark_field(k);
      }
    }
  }
  std::uint32_t last = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t w = 0; w < fields.size(); ++w) {
    for (std::uint64_t bits = fields[w]; bits != 0; bits &= bits - 1) {
      const std::uint32_t owner = index.owners[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
      if (owner == last) continue;
      last = owner;
      out.summaries.push_back(owner);
    }
  }
  return out;
}

namespace {

std::uint32_t field_end(const IndexData& index, std::size_t i) {
  return i + 1 < index.summaries.size() ? index.summaries[i + 1].first
                                        : static_cast<std::uint32_t>(index.fields.size());
}

void prefetch_range(const void* begin, const void* end) {
  for (auto* p = static_cast<const char*>(begin); p < static_cast<const char*>(end); p += 64)
    __builtin_prefetch(p);
}

}  // namespace

void prefetch_fields(const IndexData& index, std::size_t i) {
  const std::uint32_t first = index.summaries[i].first, end = field_end(index, i);
  prefetch_range(index.fields.data() + first, index.fields.data() + end);
  prefetch_range(index.token_begin.data() + first, index.token_begin.data() + end + 1);
}

void prefetch_texts(const IndexData& index, std::size_t i) {
  const std::uint32_t first = index.summaries[i].first, end = field_end(index, i);
  for (std::uint32_t f = first; f < end; ++f) {
    const FieldView& field = index.fields[f];
    __builtin_prefetch(field.a.data());
    __builtin_prefetch(field.tokens);
    __builtin_prefetch(index.token_ids.data() + index.token_begin[f]);
  }
}

std::int64_t score_indexed(const IndexData& index, std::size_t i, const TokenMatches& matches,
                           const Candidates* candidates, Scratch& scratch) {
  const SummaryFields& f = index.summaries[i];
  const FieldView* field = index.fields.data() + f.first;
  std::size_t number = f.first;
  const PreparedQuery& query = matches.query;
  // Most fields can meet no rule: the whole text lacks `compact`, a query token matches
  // none of the field's tokens, and the joined-token rule does not apply.
  const bool known = whole_text_known(query);
  const bool join = may_join(query);
  const std::size_t join_bound = joined_bound(query.compact_chars);
  const std::uint64_t join_lengths = joined_lengths(query.compact_chars);
  const bool hinted = candidates != nullptr;

  const auto score = [&](FieldWeights weights, bool fuzzy) -> std::int64_t {
    const std::size_t at = number++;
    if (hinted && !candidates->may_score(at)) return 0;
    const FieldHint hint = hinted ? hint_of(index, at, matches) : FieldHint{};
    if (!hint.tokens && known && hint.compact == FieldHint::kAbsent &&
        !(fuzzy && join && (index.join_lengths[at] & join_lengths) != 0 &&
          at_most_bits(query.compact_mask & ~index.join_masks[at], join_bound))) {
      return 0;
    }
    return score_view(field[at - f.first], matches, weights, fuzzy, hint, scratch);
  };
  const std::int64_t s = score(kNameWeights, true);
  const std::int64_t n = s != 0 ? s - kNameTokenCost * field->token_count + kNameBonus : 0;

  std::int64_t ids = 0;
  for (std::uint32_t k = 0; k < f.ids; ++k) ids = std::max(ids, score(kIdentifierWeights, true));
  std::int64_t people = 0;
  if (f.author) people = score(kAuthorWeights, true);
  for (std::uint32_t k = 0; k < f.tags; ++k) people = std::max(people, score(kTagWeights, false));
  const std::int64_t desc = f.summary ? score(kSummaryWeights, false) : 0;

  std::int64_t total = std::max({n, ids, people, desc, std::int64_t{0}});
  if (total == 0) return 0;
  if (n > 0) {
    if (desc > 0) total += kSummaryBonus;
    if (ids > 0) total += kIdentifierBonus;
  }
  return total;
}

}  // namespace hfm::mod_search::detail
