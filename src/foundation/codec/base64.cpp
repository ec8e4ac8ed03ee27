#include "foundation/codec/base64.hpp"

#include <array>
#include <cstdint>

// The decoder reports faults with the same texts, symbols and offsets as the widely
// used Rust decoder, because codes made elsewhere are read here and its texts are
// shown to users: a lone trailing symbol is checked first, then the bytes from the
// left; the last group of four decides padding and trailing bits.

namespace hfm::codec {
namespace {

constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::string_view symbols(Base64Alphabet a) {
  return a == Base64Alphabet::Standard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                       : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_table(Base64Alphabet a) {
  DecodeTable t{};
  for (auto& v : t) v = kInvalid;
  const std::string_view s = symbols(a);
  for (std::size_t i = 0; i < s.size(); ++i)
    t[static_cast<unsigned char>(s[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr DecodeTable kStandardTable = make_table(Base64Alphabet::Standard);
constexpr DecodeTable kUrlSafeTable = make_table(Base64Alphabet::UrlSafe);

Error invalid_symbol(std::size_t offset, unsigned char byte) {
  return err("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

// Two symbols per entry: the encoding of each 12-bit half of three input bytes.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable make_pairs(Base64Alphabet a) {
  PairTable t{};
  const std::string_view s = symbols(a);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = {s[i >> 6], s[i & 63]};
  return t;
}

constexpr PairTable kStandardPairs = make_pairs(Base64Alphabet::Standard);
constexpr PairTable kUrlSafePairs = make_pairs(Base64Alphabet::UrlSafe);

}  // namespace

void base64_append(std::string& out, std::string_view bytes, Base64Config config) {
  const std::string_view sym = symbols(config.alphabet);
  const PairTable& pairs = config.alphabet == Base64Alphabet::Standard ? kStandardPairs : kUrlSafePairs;
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  const std::size_t tail = rest == 0 ? 0 : (config.pad ? 4 : rest + 1);
  const std::size_t start = out.size();
  out.resize(start + whole * 4 + tail);
  char* o = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t g = 0; g < whole; ++g, p += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    const auto& hi = pairs[v >> 12];
    const auto& lo = pairs[v & 0xfff];
    o[0] = hi[0];
    o[1] = hi[1];
    o[2] = lo[0];
    o[3] = lo[1];
  }
  if (rest == 0) return;
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
  o[0] = sym[(v >> 18) & 63];
  o[1] = sym[(v >> 12) & 63];
  if (rest == 2) o[2] = sym[(v >> 6) & 63];
  if (config.pad) {
    if (rest == 1) o[2] = kPad;
    o[3] = kPad;
  }
}

std::string base64_encode(std::string_view bytes, Base64Config config) {
  std::string out;
  base64_append(out, bytes, config);
  return out;
}

Result<std::string> base64_decode(std::string_view text, Base64Config config) {
  const DecodeTable& table = config.alphabet == Base64Alphabet::Standard ? kStandardTable : kUrlSafeTable;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = text.size();
  std::string out;
  if (len == 0) return out;
  out.reserve(len / 4 * 3 + 3);

  const std::size_t rem = len % 4;
  // A lone trailing byte that is not a symbol (a line break, say) is named as such
  // rather than as a length fault.
  if (rem == 1 && in[len - 1] != kPad && table[in[len - 1]] == kInvalid) {
    return invalid_symbol(len - 1, in[len - 1]);
  }
  // Every complete group but the last; the last one may carry padding.
  std::size_t body = len - rem;
  if (rem == 0) body -= 4;

  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t m = table[in[i + k]];
      if (m == kInvalid) return invalid_symbol(i + k, in[i + k]);
      v = (v << 6) | m;
    }
    out += static_cast<char>((v >> 16) & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < len; ++k) {
    const unsigned char b = in[body + k];
    if (b == kPad) {
      // Padding can only follow two or three symbols of a group.
      if (k < 2) return invalid_symbol(body + k, b);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(body + first_pad, static_cast<unsigned char>(kPad));
    const std::uint8_t m = table[b];
    if (m == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[count++] = m;
  }
  if (count < 2) return err("Invalid input length: " + std::to_string(body + count));

  if (config.pad) {
    if ((pads + count) % 4 != 0) return err("Invalid padding");
  } else if (pads > 0) {
    return err("Invalid padding");
  }

  const std::size_t append = count * 6 / 8;
  const std::uint32_t v = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                          (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t unused = ~std::uint32_t{0} >> (append * 8);
  if ((v & unused) != 0) {
    return err("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
               std::to_string(body + count - 1) + ".");
  }
  for (std::size_t k = 0; k < append; ++k) out += static_cast<char>((v >> (24 - 8 * k)) & 0xff);
  return out;
}

}  // namespace hfm::codec
