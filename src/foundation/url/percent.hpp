/*
 * Percent-encodes and decodes bytes and replaces ill-formed UTF-8 for the URL and host parsers.
 * encode_set_rule states which bytes each set escapes, EncodeTable evaluates it at compile time,
 * and in_encode_set reads the table. Decoding can produce bytes that are not UTF-8, so a caller
 * that needs text has to check the result.
 */
#pragma once
// Percent-encode sets and UTF-8 helpers shared by the URL parser's parts.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/core/ascii.hpp"
#include "foundation/core/utf8.hpp"

namespace hfm::url::detail {

// The numeric value is the bit position in EncodeTable, whose loop ends at Userinfo. A new set
// must stand before Userinfo, and a uint8_t entry has room for eight.
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Whether byte c must be written as %XX in the given set (bytes >= 0x7F always are).
constexpr bool encode_set_rule(unsigned char c, EncodeSet set) {
  // Covers controls, DEL and the bytes of non-ASCII characters. '%' belongs to no set, so an
  // existing "%20" is kept and not encoded twice.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|';
  }
  return false;
}

// One bit per set for every byte, so the hot loops do a single lookup.
struct EncodeTable {
  std::uint8_t bits[256] = {};
  constexpr EncodeTable() {
    for (int c = 0; c < 256; ++c)
      for (int s = 0; s <= static_cast<int>(EncodeSet::Userinfo); ++s)
        if (encode_set_rule(static_cast<unsigned char>(c), static_cast<EncodeSet>(s)))
          bits[c] = static_cast<std::uint8_t>(bits[c] | (1u << s));
  }
};
inline constexpr EncodeTable kEncodeTable{};

inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return (kEncodeTable.bits[c] >> static_cast<unsigned>(set)) & 1u;
}

inline void percent_encode_byte(std::string& out, unsigned char c) {
  constexpr std::string_view kHex = ascii::kHexUpper;
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

inline void percent_encode_append(std::string& out, std::string_view in, EncodeSet set) {
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set))
      percent_encode_byte(out, c);
    else
      out += ch;
  }
}

inline std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    int hi, lo;
    // An escape needs two hex digits after the '%'; otherwise the '%' is copied as it stands, as
    // in "a%4". Decoded output is not scanned again, so "%2541" becomes "%41" and not "A".
    if (in[i] == '%' && i + 2 < in.size() && (hi = ascii::hex_value(in[i + 1])) >= 0 &&
        (lo = ascii::hex_value(in[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Replaces each ill-formed byte with U+FFFD, as a text decoder does.
inline std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8::sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Steps a single byte, so a well-formed sequence starting right after the bad byte is still
      // found.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace hfm::url::detail
