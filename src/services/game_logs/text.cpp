#include "services/game_logs/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/unicode/unicode.hpp"

namespace hfm::game_logs::detail {
namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string lower(std::string_view text) {
  return is_ascii(text) ? unicode::ascii_lower(text) : unicode::to_lower(text);
}

std::string fold_alnum_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && (U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) continue;
    out +=
        unicode::to_lower(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string cut_with_ellipsis(std::string_view text, std::size_t max) {
  std::size_t end = max;
  // Back to the start of a character, so the cut never splits one.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "...";
  return out;
}

}  // namespace hfm::game_logs::detail
