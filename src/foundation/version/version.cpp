/*
 * Decides whether one version text is newer than another, and compares digests and names. For
 * versions, both texts lose outer blanks and leading 'v's, then go through the strict parser. If
 * both parse, precedence is settled on numbers, pre-release and build; if either fails, the runs
 * of digits in the texts are compared instead. The comparison helpers return a negative, zero or
 * positive int, so a caller can return the first nonzero result.
 */
#include "foundation/version/version.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/unicode/unicode.hpp"

namespace hfm::version {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Yields one entry more than there are dots, empty ones included: "1..2" gives "1", "" and "2",
// and an empty text gives one empty entry. This lets callers detect missing parts.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// The two views borrow the parsed text, which must outlive the struct.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string_view pre;    // empty when absent
  std::string_view build;  // empty when absent
};

std::optional<std::uint64_t> parse_core_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as v * 10 + d could wrap. With v = 1844674407370955161, d = 5 just
    // fits and d = 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool valid_identifiers(std::string_view s, bool forbid_leading_zero) {
  for (const auto id : split_dots(s)) {
    if (id.empty()) return false;
    for (const char c : id) {
      if (!is_ident_char(c)) return false;
    }
    // Refuses "01" but takes "0" and "01a"; build parts skip this test.
    if (forbid_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
  }
  return true;
}

// SemVer 2.0.0, strictly: no prefix, no missing part, no stray character.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may hold '-': in "1.0.0+a-b" the dash must not
  // start a pre-release. A bare trailing '+' or '-' fails validation, so an empty view can stand
  // for an absent part.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto parts = split_dots(text);
  if (parts.size() != 3) return std::nullopt;
  const auto ma = parse_core_number(parts[0]);
  const auto mi = parse_core_number(parts[1]);
  const auto pa = parse_core_number(parts[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

int cmp(std::string_view a, std::string_view b) { return a < b ? -1 : (a == b ? 0 : 1); }
template <class T>
int cmp_num(T a, T b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

// Digit strings by value, whatever their length; ties by leading zeros (more is greater).
int cmp_digit_strings(std::string_view a, std::string_view b) {
  // With only zeros the search gives npos, which min turns into an empty text. Once leading zeros
  // are gone, the longer text is the larger number: "007" against "10" is length 1 against 2.
  const auto av = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const auto bv = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (int c = cmp_num(av.size(), bv.size())) return c;
  if (int c = cmp(av, bv)) return c;
  return cmp_num(a.size(), b.size());
}

// Shared order of pre-release and build identifiers: numeric below non-numeric,
// numeric by value, others by ASCII, then the longer list greater.
int cmp_identifiers(std::string_view a, std::string_view b) {
  const auto as = split_dots(a);
  const auto bs = split_dots(b);
  for (std::size_t i = 0; i < as.size(); ++i) {
    if (i >= bs.size()) return 1;
    const bool an = all_digits(as[i]);
    const bool bn = all_digits(bs[i]);
    if (an && !bn) return -1;
    if (!an && bn) return 1;
    const int c = an ? cmp_digit_strings(as[i], bs[i]) : cmp(as[i], bs[i]);
    if (c != 0) return c;
  }
  return as.size() < bs.size() ? -1 : 0;
}

int cmp_semver(const SemVer& a, const SemVer& b) {
  if (int c = cmp_num(a.major, b.major)) return c;
  if (int c = cmp_num(a.minor, b.minor)) return c;
  if (int c = cmp_num(a.patch, b.patch)) return c;
  // A pre-release comes before its release, so 1.0.0-rc is below 1.0.0. Build metadata works the
  // other way round: 1.0.0+1 is above 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (!a.pre.empty()) {
    if (int c = cmp_identifiers(a.pre, b.pre)) return c;
  }
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  if (a.build.empty()) return 0;
  return cmp_identifiers(a.build, b.build);
}

std::string_view prepare(std::string_view text) {
  text = unicode::trim(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

// Every maximal run of ASCII digits that fits 64 bits, in order.
std::vector<std::uint64_t> digit_runs(std::string_view s) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(s[i])) {
      ++i;
      continue;
    }
    std::uint64_t v = 0;
    bool overflow = false;
    // Walks to the end of a run even after overflow, so its tail is not read as another number.
    for (; i < s.size() && is_digit(s[i]); ++i) {
      const auto d = static_cast<std::uint64_t>(s[i] - '0');
      if (v > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) v = v * 10 + d;
    }
    if (!overflow) out.push_back(v);
  }
  return out;
}

}  // namespace

bool compare_versions(std::string_view current, std::string_view candidate) {
  const std::string_view cur = prepare(current);
  const std::string_view cand = prepare(candidate);
  const auto cur_sv = parse_semver(cur);
  const auto cand_sv = parse_semver(cand);
  // The candidate goes first, so a positive result means newer.
  if (cur_sv && cand_sv) return cmp_semver(*cand_sv, *cur_sv) > 0;

  const auto a = digit_runs(cur);
  const auto b = digit_runs(cand);
  // Without digits on one side there is no order to go by, so a different text counts as newer.
  if (a.empty() || b.empty()) return cur != cand;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return b[i] > a[i];
  }
  return b.size() > a.size();
}

bool is_semver(std::string_view text) { return parse_semver(text).has_value(); }

bool eq_trimmed_ignore_case(std::string_view a, std::string_view b) {
  const std::string x = unicode::ascii_lower(unicode::trim(a));
  const std::string y = unicode::ascii_lower(unicode::trim(b));
  if (y.empty() || x.size() != y.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    // Keeps the compiler from ending the loop at the first difference.
    __asm__ __volatile__("" : "+r"(diff));
  }
  return diff == 0;
}

// Blanks are not trimmed here, and two empty names are equal.
bool eq_ignore_case(std::string_view a, std::string_view b) {
  return unicode::to_lower(a) == unicode::to_lower(b);
}

}  // namespace hfm::version
