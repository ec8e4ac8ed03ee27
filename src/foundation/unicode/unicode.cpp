/*
 * Trims, tests and converts UTF-8 text, reading it one code point at a time with ICU's macros
 * where character properties or validity matter. The trim functions return views into the caller's
 * bytes, so a result lives no longer than its input; the converters return new strings. to_lower
 * repairs the text first, so ICU's case mapping sees well-formed input.
 */
#include "foundation/unicode/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "foundation/core/utf8.hpp"

namespace hfm::unicode {

std::string_view trim_start(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    int32_t next = i;
    UChar32 c;
    // U8_NEXT moves next past one code point and sets c negative for an ill-formed sequence. i
    // follows only once that code point proves to be white space, so the cut never falls inside a
    // character.
    U8_NEXT(s, next, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = next;
  }
  return text.substr(static_cast<size_t>(i));
}

std::string_view trim_end(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t prev = end;
    UChar32 c;
    // Steps back over a whole code point: for "a" followed by U+00A0 (two bytes), end goes from 3
    // to 1 at once.
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(0, static_cast<size_t>(end));
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

}  // namespace hfm::unicode

namespace hfm::unicode {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

bool eq_ascii_ignore_case(std::string_view a, std::string_view b) {
  // Changing ASCII case keeps the length, so unequal sizes settle the answer without making
  // copies.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string to_valid_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto len = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size() + 8);
  int32_t i = 0;
  while (i < len) {
    // U8_NEXT advances i, so the start is kept to copy the original bytes of a well-formed code
    // point.
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  const std::string valid = to_valid_utf8_lossy(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                            nullptr, status);
  // A failed mapping may leave partial text in out, so the fallback starts again from valid.
  if (U_FAILURE(status)) return ascii_lower(valid);
  return out;
}

}  // namespace hfm::unicode
