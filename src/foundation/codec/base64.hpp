#pragma once
// Base64 (RFC 4648) with the standard or URL-safe alphabet, padded or not.
// The decoder is strict: only the alphabet's symbols, canonical padding (padded
// variants) or none at all (unpadded variants), and zero unused bits in the last
// symbol. Its messages:
//   "Invalid symbol {byte}, offset {offset}."   a byte outside the alphabet (decimal value)
//   "Invalid input length: {n}"                 a lone symbol in the last group of four
//   "Invalid last symbol {byte}, offset {offset}." unused low bits of the last symbol set
//   "Invalid padding"                           padding where none (or other) is expected
#include <string>
#include <string_view>

#include "foundation/core/result.hpp"

namespace hfm::codec {

enum class Base64Alphabet { Standard, UrlSafe };

struct Base64Config {
  Base64Alphabet alphabet;
  bool pad;
};

inline constexpr Base64Config kBase64Standard{Base64Alphabet::Standard, true};
inline constexpr Base64Config kBase64StandardNoPad{Base64Alphabet::Standard, false};
inline constexpr Base64Config kBase64UrlSafe{Base64Alphabet::UrlSafe, true};
inline constexpr Base64Config kBase64UrlSafeNoPad{Base64Alphabet::UrlSafe, false};

std::string base64_encode(std::string_view bytes, Base64Config config);
// The same text appended to `out` (no intermediate string for large inputs).
void base64_append(std::string& out, std::string_view bytes, Base64Config config);
Result<std::string> base64_decode(std::string_view text, Base64Config config);

}  // namespace hfm::codec
