/*
 * Maps each byte to two table lookups, appended to a string reserved at its final size.
 */
#include "foundation/codec/hex.hpp"

namespace hfm::codec {

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xE9 is negative and would index before the table.
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace hfm::codec
