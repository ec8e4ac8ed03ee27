/*
 * Brings ids, tags and log lines into forms that can be compared byte by byte: lower case, or
 * lower case with only letters and numbers left. ASCII is handled directly, and other characters
 * go through the Unicode functions. The variants that write into a buffer replace its old content.
 */
#include "services/game_logs/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/unicode/unicode.hpp"

namespace hfm::game_logs::detail {
// One OR over all bytes shows whether any has its high bit set; empty text counts as ASCII.
bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (unsigned char c : text) any |= c;
  return any < 0x80;
}

std::string lower(std::string_view text) {
  return is_ascii(text) ? unicode::ascii_lower(text) : unicode::to_lower(text);
}

std::string fold_alnum_lower(std::string_view text) {
  std::string out;
  fold_alnum_lower_into(text, out);
  return out;
}

void lower_into(std::string_view text, std::string& out) {
  if (!is_ascii(text)) {
    out = unicode::to_lower(text);
    return;
  }
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

void fold_alnum_lower_into(std::string_view text, std::string& out) {
  out.clear();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      ++i;
      if (b >= 'A' && b <= 'Z') {
        out.push_back(static_cast<char>(b - 'A' + 'a'));
      } else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
        out.push_back(static_cast<char>(b));
      }
      continue;
    }
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past the character; malformed bytes give a negative c and are dropped.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && (U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) continue;
    out +=
        unicode::to_lower(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

// The text must be longer than max, because text[max] is read to see whether the cut falls inside
// a character.
std::string cut_with_ellipsis(std::string_view text, std::size_t max) {
  std::size_t end = max;
  // Back to the start of a character, so the cut never splits one.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "...";
  return out;
}

}  // namespace hfm::game_logs::detail
