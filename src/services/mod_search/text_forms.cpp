#include "services/mod_search/text_forms.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/unicode/unicode.hpp"

namespace hfm::mod_search::detail {
namespace {

struct CharInfo {
  bool alnum = false;
  bool digit = false;
  bool upper = false;
};

bool is_digit_category(UChar32 c) {
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

CharInfo classify(UChar32 c) {
  if (c < 0x80) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    return {digit || upper || lower, digit, upper};
  }
  if (c < 0) return {};  // ill-formed byte: a separator
  const bool digit = is_digit_category(c);
  const bool alnum = digit || u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
  return {alnum, digit, alnum && u_hasBinaryProperty(c, UCHAR_UPPERCASE)};
}

bool is_lower(UChar32 c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return c > 0 && u_hasBinaryProperty(c, UCHAR_LOWERCASE);
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

// The full lower-case mapping of one code point, without context rules.
void append_lower(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, c, error);
  if (error) return;
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 lc;
    U16_NEXT(dst, i, n, lc);
    append_utf8(out, lc);
  }
}

inline UChar32 next_code_point(const uint8_t* s, int32_t& i, int32_t len) {
  if (s[i] < 0x80) return s[i++];
  UChar32 c;
  U8_NEXT(s, i, len, c);
  return c;
}

enum class Class { None, Digit, Upper, Other };

// Whether a word boundary lies before a character of class `cls`; `i` is the position
// after it, for the look at the next character (XMLParser: xml, parser).
bool is_boundary(Class prev, Class cls, const uint8_t* s, int32_t i, int32_t len) {
  switch (cls) {
    case Class::Upper:
      if (prev == Class::Other || prev == Class::Digit) return true;
      if (prev == Class::Upper && i < len) {
        int32_t j = i;
        return is_lower(next_code_point(s, j, len));
      }
      return false;
    case Class::Digit:
      return prev == Class::Upper || prev == Class::Other;
    case Class::Other:
      return prev == Class::Digit;
    case Class::None:
      break;
  }
  return false;
}

}  // namespace

namespace {

bool all_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    high |= w;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080u) == 0;
}

// Per ASCII byte: its lower-case form, 0 for a separator, and its class.
struct AsciiClasses {
  char lower[128] = {};
  Class cls[128] = {};
  constexpr AsciiClasses() {
    for (int c = 0; c < 128; ++c) {
      if (c >= '0' && c <= '9') {
        lower[c] = static_cast<char>(c);
        cls[c] = Class::Digit;
      } else if (c >= 'a' && c <= 'z') {
        lower[c] = static_cast<char>(c);
        cls[c] = Class::Other;
      } else if (c >= 'A' && c <= 'Z') {
        lower[c] = static_cast<char>(c - 'A' + 'a');
        cls[c] = Class::Upper;
      }
    }
  }
};
constexpr AsciiClasses kAscii;

// analyze_text for an ASCII text with form A, the tokens and maybe form B asked for: the
// same walk without decoding or case-mapping calls, run by run of letters and digits,
// each output written through a local pointer.
void analyze_ascii(std::string_view text, std::string& form_a, std::string* form_b,
                   std::pmr::string& token_bytes, std::pmr::vector<TokenRef>& tokens) {
  const std::size_t a0 = form_a.size(), t0 = token_bytes.size();
  form_a.resize(a0 + text.size());
  token_bytes.resize(t0 + text.size());
  char* const a_begin = form_a.data() + a0;
  char* a = a_begin;
  char* const t_base = token_bytes.data();
  char* const t_begin = t_base + t0;
  char* t = t_begin;
  const char* const s = text.data();
  const std::size_t len = text.size();
  std::size_t i = 0;
  while (i < len) {
    while (i < len && kAscii.lower[static_cast<unsigned char>(s[i])] == 0) ++i;
    if (i == len) break;
    if (a != a_begin) *a++ = ' ';  // one space between runs
    const char* tok_start = t;
    std::uint64_t tok_mask = 0;
    Class prev = Class::None;
    for (; i < len; ++i) {
      const auto ch = static_cast<unsigned char>(s[i]);
      const char lower = kAscii.lower[ch];
      if (lower == 0) break;
      const Class cls = kAscii.cls[ch];
      bool boundary;
      switch (cls) {
        case Class::Upper:
          boundary = prev == Class::Other || prev == Class::Digit ||
                     (prev == Class::Upper && i + 1 < len && s[i + 1] >= 'a' && s[i + 1] <= 'z');
          break;
        case Class::Digit:
          boundary = prev == Class::Upper || prev == Class::Other;
          break;
        default:
          boundary = prev == Class::Digit;
          break;
      }
      if (boundary) {
        const auto n = static_cast<std::uint32_t>(t - tok_start);
        tokens.push_back({static_cast<std::uint32_t>(tok_start - t_base), n, n, 0, tok_mask});
        tok_start = t;
        tok_mask = 0;
      }
      *a++ = lower;
      *t++ = lower;
      tok_mask |= std::uint64_t{1} << (static_cast<unsigned char>(lower) & 63);
      prev = cls;
      if (cls == Class::Digit) continue;
      // Lower-case letters after a letter begin no token: most bytes are copied here.
      for (; i + 1 < len && s[i + 1] >= 'a' && s[i + 1] <= 'z'; ++i) {
        const char ch2 = s[i + 1];
        *a++ = ch2;
        *t++ = ch2;
        tok_mask |= std::uint64_t{1} << (static_cast<unsigned char>(ch2) & 63);
        prev = Class::Other;
      }
    }
    const auto n = static_cast<std::uint32_t>(t - tok_start);
    tokens.push_back({static_cast<std::uint32_t>(tok_start - t_base), n, n, 0, tok_mask});
  }
  form_a.resize(a0 + static_cast<std::size_t>(a - a_begin));
  token_bytes.resize(t0 + static_cast<std::size_t>(t - t_begin));
  // Form B is the tokens run together.
  if (form_b) form_b->append(t_begin, static_cast<std::size_t>(t - t_begin));
}

}  // namespace

// What the walk needs of a code point outside ASCII: its class, and its lower-case
// mapping with that mapping's length and mask.
struct CodePointForms {
  UChar32 c = -1;
  CharInfo info;
  std::uint8_t bytes = 0;
  std::uint8_t chars = 0;
  std::uint64_t mask = 0;
  char lower[30] = {};
};

// The classification and case mapping calls cost far more than the walk itself, and the
// same few letters of a language recur: the last ones seen are kept per thread.
const CodePointForms& forms_of(UChar32 c) {
  thread_local std::array<CodePointForms, 256> recent;
  CodePointForms& f = recent[static_cast<std::uint32_t>(c) % recent.size()];
  if (f.c == c && c >= 0) return f;
  f = CodePointForms{};
  f.info = classify(c);
  if (f.info.alnum) {
    std::string wide;
    append_lower(wide, c);  // at most eight UTF-16 units, so at most 24 bytes
    wide.resize(std::min(wide.size(), sizeof f.lower));
    std::memcpy(f.lower, wide.data(), wide.size());
    f.bytes = static_cast<std::uint8_t>(wide.size());
    f.chars = static_cast<std::uint8_t>(count_code_points(wide));
    f.mask = code_point_mask(wide);
  }
  f.c = c;
  return f;
}

void analyze_text(std::string_view text, std::string* form_a, std::string* form_b,
                  std::pmr::string* token_bytes, std::pmr::vector<TokenRef>* tokens) {
  if (form_a && token_bytes && all_ascii(text)) {
    analyze_ascii(text, *form_a, form_b, *token_bytes, *tokens);
    return;
  }
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  bool prev_alnum = false;
  Class prev = Class::None;
  std::size_t tok_start = token_bytes ? token_bytes->size() : 0;
  std::uint32_t tok_chars = 0;
  std::uint64_t tok_mask = 0;  // code_point_mask of the token so far
  auto end_token = [&] {
    if (!token_bytes) return;
    const std::size_t n = token_bytes->size() - tok_start;
    if (n > 0) {
      tokens->push_back(
          {static_cast<std::uint32_t>(tok_start), static_cast<std::uint32_t>(n), tok_chars, 0, tok_mask});
    }
    tok_start = token_bytes->size();
    tok_chars = 0;
    tok_mask = 0;
  };

  for (int32_t i = 0; i < len;) {
    if (s[i] < 0x80) {
      // ASCII: no decoding and no case-mapping call, one byte to each output.
      const auto ch = s[i++];
      const char lower = kAscii.lower[ch];
      if (lower == 0) {
        if (prev_alnum && form_a) form_a->push_back(' ');
        prev_alnum = false;
        end_token();
        prev = Class::None;
        continue;
      }
      prev_alnum = true;
      if (form_a) form_a->push_back(lower);
      if (form_b) form_b->push_back(lower);
      if (!token_bytes) continue;
      const Class cls = kAscii.cls[ch];
      if (is_boundary(prev, cls, s, i, len)) end_token();
      token_bytes->push_back(lower);
      tok_chars += 1;
      tok_mask |= std::uint64_t{1} << (static_cast<unsigned char>(lower) & 63);
      prev = cls;
      continue;
    }
    const UChar32 c = next_code_point(s, i, len);
    const CodePointForms& forms = forms_of(c);
    if (!forms.info.alnum) {
      if (prev_alnum && form_a) form_a->push_back(' ');
      prev_alnum = false;
      end_token();
      prev = Class::None;
      continue;
    }
    const std::string_view lowered(forms.lower, forms.bytes);
    prev_alnum = true;
    if (form_a) form_a->append(lowered);
    if (form_b) form_b->append(lowered);
    if (!token_bytes) continue;
    const Class cls = forms.info.digit ? Class::Digit : forms.info.upper ? Class::Upper : Class::Other;
    if (is_boundary(prev, cls, s, i, len)) end_token();
    token_bytes->append(lowered);
    tok_chars += forms.chars;
    tok_mask |= forms.mask;
    prev = cls;
  }
  end_token();
  if (form_a && !form_a->empty() && form_a->back() == ' ') form_a->pop_back();
}

std::uint64_t code_point_mask(std::string_view utf8) {
  std::uint64_t mask = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto len = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < len;) {
    const auto c = static_cast<std::uint32_t>(next_code_point(s, i, len));
    const std::uint32_t bit = c < 0x80 ? (c & 63) : ((c * 2654435761u) >> 26);
    mask |= std::uint64_t{1} << bit;
  }
  return mask;
}

std::size_t count_code_points(std::string_view utf8) {
  std::size_t n = 0;
  for (const char ch : utf8) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

void decode_utf8(std::string_view utf8, std::u32string& out) {
  out.clear();
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto len = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < len;) {
    const UChar32 c = next_code_point(s, i, len);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
}

namespace {

// A hash of a short text, eight bytes at a time.
std::uint64_t hash_text(std::string_view s) {
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  // Every byte reaches the low bits that pick the slot (texts often share a beginning).
  h = (h ^ w) * 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  return h ^ (h >> 33);
}

// 32 bits of it: what a token's id holds until the token is interned, and all the table
// and the recent texts need.
std::uint32_t hash32(std::string_view s) { return static_cast<std::uint32_t>(hash_text(s)); }

}  // namespace

namespace {

// Analyses `text` onto the end of `bytes` and `tokens`: its tokens, which run together
// are form B, then form A where that differs. The tokens are not numbered yet.
PreparedText analyse_onto(std::string_view text, std::string& a, std::pmr::string& bytes,
                          std::pmr::vector<TokenRef>& tokens) {
  PreparedText p;
  // A text opening with an ASCII letter or digit is not blank, known without a decoding walk.
  const auto head = text.empty() ? 0u : static_cast<unsigned char>(text[0]);
  p.blank = !(head < 0x80 && kAscii.lower[head] != 0) && unicode::is_blank(text);
  if (p.blank) return p;
  a.clear();
  const std::size_t first_token = tokens.size();
  const std::size_t b_start = bytes.size();
  analyze_text(text, &a, nullptr, &bytes, &tokens);
  p.tok_begin = static_cast<std::uint32_t>(first_token);
  p.tok_count = static_cast<std::uint32_t>(tokens.size() - first_token);
  p.b_off = static_cast<std::uint32_t>(b_start);
  p.b_len = static_cast<std::uint32_t>(bytes.size() - b_start);
  // Form B is also the union of the tokens' masks.
  for (std::size_t t = first_token; t < tokens.size(); ++t) p.mask |= tokens[t].mask;
  // Form A is form B with spaces between words: of the same length, it is form B.
  p.a_len = static_cast<std::uint32_t>(a.size());
  if (p.a_len == p.b_len) {
    p.a_off = p.b_off;
  } else {
    p.a_off = static_cast<std::uint32_t>(bytes.size());
    bytes += a;
  }
  return p;
}

}  // namespace

PreparedText TextArena::add(std::string_view text) {
  const PreparedText p = analyse_onto(text, a_, bytes_, tokens_);
  if (!p.blank) intern_tokens(tokens_.data() + p.tok_begin, p.tok_count, bytes_.data(), false);
  return p;
}

void TextArena::intern_tokens(TokenRef* first, std::size_t count, const char* bytes, bool hashed) {
  const auto text = [&](std::size_t i) { return std::string_view(bytes + first[i].offset, first[i].bytes); };
  hashes_.resize(count);
  for (std::size_t i = 0; i < count; ++i) hashes_[i] = hashed ? first[i].id : hash32(text(i));
  // Slots are fetched some tokens ahead of their lookup, so that the cache misses overlap.
  constexpr std::size_t kAhead = 16;
  const auto fetch = [&](std::size_t i) {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hashes_[i] & (slots_.size() - 1)]);
  };
  for (std::size_t i = 0; i < std::min(count, kAhead); ++i) fetch(i);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) fetch(i + kAhead);
    first[i].id = intern(text(i), first[i], hashes_[i]);
  }
}

void TextArena::Part::reserve(std::size_t bytes, std::size_t tokens, std::size_t more) {
  memory_.expect(bytes + tokens * sizeof(TokenRef) + more + 4096);
  bytes_.reserve(bytes);
  tokens_.reserve(tokens);
}

PreparedText TextArena::Part::add(std::string_view text) {
  PreparedText p = analyse_onto(text, a_, bytes_, tokens_);
  p.part = number_;
  // The hashes are made here, on the part's thread, for intern() to take.
  for (std::size_t t = p.tok_begin; t < tokens_.size(); ++t) {
    tokens_[t].id = hash32(std::string_view(bytes_.data() + tokens_[t].offset, tokens_[t].bytes));
  }
  return p;
}

TextArena::Part& TextArena::add_part() {
  parts_.push_back(std::make_unique<Part>());
  parts_.back()->number_ = static_cast<std::uint32_t>(parts_.size());
  return *parts_.back();
}

void TextArena::intern(Part& part) {
  intern_tokens(part.tokens_.data(), part.tokens_.size(), part.bytes_.data(), true);
}

FieldView TextArena::view(const PreparedText& p) const {
  const char* bytes = bytes_.data();
  const TokenRef* tokens = tokens_.data();
  if (p.part != 0) {
    const Part& part = *parts_[p.part - 1];
    bytes = part.bytes_.data();
    tokens = part.tokens_.data();
  }
  FieldView v;
  v.blank = p.blank;
  v.base = bytes;
  v.a = std::string_view(bytes + p.a_off, p.a_len);
  v.b = std::string_view(bytes + p.b_off, p.b_len);
  v.tokens = tokens + p.tok_begin;
  v.token_count = p.tok_count;
  v.mask = p.mask;
  return v;
}

namespace {

std::uint64_t head_of(std::string_view text) {
  std::uint64_t head = 0;
  std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), 8));
  return head;
}

}  // namespace

void TextArena::grow_slots(std::size_t at_least) {
  std::size_t size = 64;
  while (size < at_least * 2) size *= 2;
  if (size <= slots_.size()) return;
  slots_.assign(size, Slot{});
  const std::size_t m = size - 1;
  for (std::uint32_t id = 0; id < distinct_.size(); ++id) {
    const TokenRef& d = distinct_[id];
    const std::string_view text(distinct_bytes_.data() + d.offset, d.bytes);
    std::size_t at = hash32(text) & m;
    while (slots_[at].id_plus_one != 0) at = (at + 1) & m;
    slots_[at] = Slot{head_of(text), id + 1, d.bytes};
  }
}

std::uint32_t TextArena::intern(std::string_view text, const TokenRef& ref, std::uint64_t hash) {
  if ((distinct_.size() + 1) * 2 > slots_.size()) grow_slots(distinct_.size() + 1);
  const std::size_t m = slots_.size() - 1;
  const std::uint64_t head = head_of(text);
  // Most token texts are eight bytes or fewer: the slot alone tells them apart.
  const auto same = [&](const Slot& slot) {
    return slot.id_plus_one != 0 && slot.bytes == ref.bytes && slot.head == head &&
           (ref.bytes <= 8 || std::memcmp(distinct_bytes_.data() + distinct_[slot.id_plus_one - 1].offset + 8,
                                          text.data() + 8, text.size() - 8) == 0);
  };
  // The common words recur throughout a list: a small table of the recent ones stays in
  // the nearest cache, while the whole table, as large as the vocabulary, does not.
  Slot& recent = recent_[(hash >> 22) % recent_.size()];
  if (same(recent)) return recent.id_plus_one - 1;
  std::size_t at = hash & m;
  for (; slots_[at].id_plus_one != 0; at = (at + 1) & m) {
    if (same(slots_[at])) {
      recent = slots_[at];
      return slots_[at].id_plus_one - 1;
    }
  }
  // A new text is not made recent: most are seen once, and would push out common words.
  const auto id = static_cast<std::uint32_t>(distinct_.size());
  slots_[at] = Slot{head, id + 1, ref.bytes};
  distinct_.push_back(ref);
  distinct_.back().offset = static_cast<std::uint32_t>(distinct_bytes_.size());
  distinct_.back().id = id;
  distinct_bytes_.append(text);
  return id;
}

void TextArena::reserve(std::size_t bytes, std::size_t tokens) {
  bytes_.reserve(bytes);
  tokens_.reserve(tokens);
  expect_tokens(tokens);
}

void TextArena::expect_tokens(std::size_t tokens) {
  grow_slots(distinct_.size() + tokens / 16 + 16);  // most token texts recur; the table grows if need be
}

namespace {

// Optimal string alignment, three rolling rows; a row whose every value (over the
// columns of b) is above the bound ends the search.
template <class C>
std::optional<std::size_t> osa(const C* a, std::size_t n, const C* b, std::size_t m, std::size_t bound,
                               std::vector<std::uint32_t>& rows) {
  rows.assign(3 * (m + 1), 0);
  std::uint32_t* prev2 = rows.data();
  std::uint32_t* prev = prev2 + (m + 1);
  std::uint32_t* cur = prev + (m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = static_cast<std::uint32_t>(i);
    std::uint32_t row_min = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t j = 1; j <= m; ++j) {
      const std::uint32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::uint32_t v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, prev2[j - 2] + 1);
      }
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (row_min > bound) return std::nullopt;
    std::uint32_t* t = prev2;
    prev2 = prev;
    prev = cur;
    cur = t;
  }
  const std::size_t d = prev[m];
  if (d > bound) return std::nullopt;
  return d;
}

}  // namespace

std::optional<std::size_t> bounded_distance(std::string_view a, std::size_t a_chars, std::string_view b,
                                            std::size_t b_chars, std::size_t bound,
                                            DistanceScratch& scratch) {
  const std::size_t diff = a_chars > b_chars ? a_chars - b_chars : b_chars - a_chars;
  if (diff > bound) return std::nullopt;
  if (a_chars == 0) return b_chars;
  if (b_chars == 0) return a_chars;
  if (a_chars == a.size() && b_chars == b.size()) {
    return osa(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
               reinterpret_cast<const unsigned char*>(b.data()), b.size(), bound, scratch.rows);
  }
  decode_utf8(a, scratch.a);
  decode_utf8(b, scratch.b);
  return osa(scratch.a.data(), scratch.a.size(), scratch.b.data(), scratch.b.size(), bound, scratch.rows);
}

}  // namespace hfm::mod_search::detail
