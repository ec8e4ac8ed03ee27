/*
 * Turns the host part of a URL into its kind and serialised text, and reads and writes IPv4 and
 * IPv6 addresses. parse_host picks the route: brackets mean IPv6, an opaque host is checked and
 * percent-encoded, and the rest is percent-decoded, mapped to ASCII and then tested for a numeric
 * ending, which decides between IPv4 and a domain. The order matters, because escaped or
 * full-width digits become plain digits only through the earlier steps. Addresses are parsed to
 * numbers and written afresh, so different spellings of one address end as the same text.
 */
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/core/ascii.hpp"
#include "foundation/core/utf8.hpp"
#include "foundation/url/host_parse.hpp"
#include "foundation/url/percent.hpp"

namespace hfm::url::detail {
namespace {

constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";
constexpr const char* kEmptyHost = "empty host";

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  // A domain is percent-decoded before this test, so a '%' still present comes from a malformed
  // escape or from "%25".
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

using ascii::hex_value;

// One IPv4 part: decimal, 0x-hex or 0-octal. Values above 2^32 are reported as
// 2^32 + 1, which every caller refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // For "0x" alone nothing remains after the prefix, the digit loop does not run and the value
    // is 0.
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    // Accumulation stops once the value passes 32 bits, so it stays below 2^36 and a long run of
    // digits cannot wrap; the remaining characters are still checked as digits.
    if (value <= 0xFFFFFFFFull) value = value * radix + static_cast<unsigned>(d);
  }
  return value > 0xFFFFFFFFull ? 0x100000001ull : value;
}

const UIDNA* uts46() {
  // Immutable once built, so one instance serves every thread.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The non-transitional options keep characters such as the German sharp s instead of mapping
    // them to "ss". If opening fails, the null pointer is kept and later non-ASCII names are
    // refused.
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // An ASCII name is only lower-cased: UTS #46 is not run on it, so even an
    // ill-formed "xn--" label stays as written.
    result.assign(domain);
    for (char& c : result) c = ascii::lower(c);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > 0x7FFFFFFF) return err(kInvalidIdn);
    // A first guess at the size. On overflow ICU reports the needed length in n and the second
    // attempt runs with that; an overflow there ends as an ordinary failure.
    result.resize(domain.size() * 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                         result.data(), static_cast<int32_t>(result.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(n));
        continue;
      }
      if (U_FAILURE(status)) return err(kInvalidIdn);
      // Hyphen placement and DNS lengths are not checked by the URL Standard.
      constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
      // ICU reports faults in the name itself through info.errors while status still shows
      // success, so both have to be tested.
      if ((info.errors & ~kIgnored) != 0) return err(kInvalidIdn);
      result.resize(static_cast<std::size_t>(n));
      break;
    }
  }
  // Tested on the mapped name, because mapping can remove characters: a lone soft hyphen leaves
  // nothing, and the empty-label error is ignored above.
  if (result.empty()) return err(kEmptyHost);
  for (char c : result)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return err(kInvalidDomainChar);
  return result;
}

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;  // a lone "." had only one part
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  // All-digit labels count even when they are no valid number. "09" is not octal, yet it must lead
  // to an IPv4 error and not pass as a domain.
  return digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Checked before the store, so a fifth part cannot write past numbers.
    if (count == 4) return std::nullopt;
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t last = numbers[count - 1];
  // The last part fills all bytes the earlier ones leave. "127.1" has count 2, so the last part
  // may be up to 2^24 - 1, and the result is (127 << 24) + 1, or 0x7F000001.
  if (last >= (1ull << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // Index of the piece after "::", or -1 when there has been none. The "::" itself takes one zero
  // piece for now and is widened at the end.
  int compress = -1;
  std::size_t p = 0;
  // Gives -1 past the end, so the look-ahead below needs no bounds checks of its own.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // The colon after a group is consumed further down, so a colon seen here is the second of a
      // "::", and two of those would be ambiguous.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal part, so p goes back to read them
      // again. An IPv4 tail fills two pieces, hence the limit of 6 on piece.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          int digit = at(p) - '0';
          if (v4 == -1)
            v4 = digit;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + digit;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: "1.2" gives 1 * 0x100 + 2 = 0x0102. piece moves on
        // after the second and fourth part.
        a[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, swapping zeros into their place. "1::2" is read as
    // a[0] = 1, a[2] = 2 with compress 2 and piece 3, so one swap takes the 2 to a[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(piece)], a[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
}

void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& g) {
  // The first longest run of two or more zero groups is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (g[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  constexpr std::string_view kHex = ascii::kHexLower;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && g[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The group before the run has already written one colon, so one more completes the "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = g[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      // Skips leading zeros but writes the last digit regardless, so a zero group becomes "0".
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
}

Result<ParsedHost> parse_host(std::string_view input, bool opaque) {
  ParsedHost host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return err(kInvalidIpv6);
    auto groups = parse_ipv6(input.substr(1, input.size() - 2));
    if (!groups) return err(kInvalidIpv6);
    host.kind = Url::HostKind::IPv6;
    host.text.reserve(41);
    host.text += '[';
    append_ipv6(host.text, *groups);
    host.text += ']';
    return host;
  }
  if (opaque) {
    for (char c : input)
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return err(kInvalidDomainChar);
    host.kind = input.empty() ? Url::HostKind::Empty : Url::HostKind::Opaque;
    // '%' is not in this set, so escapes already in an opaque host stay as they are.
    percent_encode_append(host.text, input, EncodeSet::C0Control);
    return host;
  }
  std::string decoded = percent_decode(input);
  if (!utf8::is_valid(decoded)) return err(kInvalidIdn);  // decodes to U+FFFD, which IDNA refuses
  HFM_TRY(std::string ascii, domain_to_ascii(decoded));
  if (ends_in_a_number(ascii)) {
    auto v4 = parse_ipv4(ascii);
    if (!v4) return err(kInvalidIpv4);
    host.kind = Url::HostKind::IPv4;
    append_ipv4(host.text, *v4);
    return host;
  }
  host.kind = Url::HostKind::Domain;
  host.text = std::move(ascii);
  return host;
}

}  // namespace hfm::url::detail
