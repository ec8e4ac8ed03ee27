/*
 * Checks the Base64 encoder and decoder across four variants: standard or URL-safe alphabet, each
 * with or without padding. Fixed answers pin the encoder, a round trip ties the two directions
 * together, and a table of bad inputs pins the exact text of each decoding error. Padding is
 * strict both ways: a padded variant refuses input without it, and an unpadded one refuses input
 * that has it.
 */
#include "foundation/codec/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hfm::codec {
namespace {

TEST(Base64, EncodesEachVariant) {
  // These bytes split into the 6-bit values 62, 63, 60 and 1. The first two are where the
  // alphabets differ, "+/" against "-_".
  const std::string bytes("\xfb\xff\x01", 3);
  EXPECT_EQ(base64_encode(bytes, kBase64Standard), "+/8B");
  EXPECT_EQ(base64_encode(bytes, kBase64UrlSafe), "-_8B");
  EXPECT_EQ(base64_encode("hi", kBase64Standard), "aGk=");
  EXPECT_EQ(base64_encode("hi", kBase64UrlSafeNoPad), "aGk");
  EXPECT_EQ(base64_encode("h", kBase64StandardNoPad), "aA");
  EXPECT_EQ(base64_encode("", kBase64UrlSafe), "");
  std::string out = "data:";
  // Appending keeps what the string already holds, so a prefix can be written first.
  base64_append(out, "hi", kBase64Standard);
  EXPECT_EQ(out, "data:aGk=");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (const auto config : {kBase64Standard, kBase64StandardNoPad, kBase64UrlSafe, kBase64UrlSafeNoPad}) {
    // Lengths 0 to 9 cover each remainder modulo 3, hence each amount of padding. The start moves
    // by 20 so that the parts differ; the last one ends at byte 189, inside the 256.
    for (std::size_t n = 0; n < 10; ++n) {
      const std::string part = bytes.substr(n * 20, n);
      auto back = base64_decode(base64_encode(part, config), config);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, part);
    }
    auto all = base64_decode(base64_encode(bytes, config), config);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, bytes);
  }
}

struct DecodeCase {
  const char* input;
  Base64Config config;
  const char* message;
};

// Symbols are reported as decimal byte values with zero-based offsets. The order of checks shows
// too: in "a+kx\n" the newline at offset 4 is reported before the "+" at offset 1.
TEST(Base64, DecodeFaultsNameSymbolOffsetAndKind) {
  // A last symbol is refused when its unused low bits are set. In "aGl" the "l" is 37, binary
  // 100101, and its low two bits should be zero; in "aR" the "R" is 17, binary 010001, with four
  // such bits. Five symbols leave one over, which cannot hold a whole byte, hence the length
  // error.
  const DecodeCase cases[] = {
      // URL-safe without padding: the share-code and room-code form.
      {"aGk=", kBase64UrlSafeNoPad, "Invalid padding"},
      {"aG==", kBase64UrlSafeNoPad, "Invalid padding"},
      {"aGk+", kBase64UrlSafeNoPad, "Invalid symbol 43, offset 3."},
      {"a/", kBase64UrlSafeNoPad, "Invalid symbol 47, offset 1."},
      {"aG kaGk", kBase64UrlSafeNoPad, "Invalid symbol 32, offset 2."},
      {"aGkx\n", kBase64UrlSafeNoPad, "Invalid symbol 10, offset 4."},
      {"a+kx\n", kBase64UrlSafeNoPad, "Invalid symbol 10, offset 4."},
      {"aGkxa", kBase64UrlSafeNoPad, "Invalid input length: 5"},
      {"a", kBase64UrlSafeNoPad, "Invalid input length: 1"},
      {"aGl", kBase64UrlSafeNoPad, "Invalid last symbol 108, offset 2."},
      {"aR", kBase64UrlSafeNoPad, "Invalid last symbol 82, offset 1."},
      {"=", kBase64UrlSafeNoPad, "Invalid symbol 61, offset 0."},
      {"aGk==", kBase64UrlSafeNoPad, "Invalid symbol 61, offset 3."},
      {"aGkxaGk=aGkx", kBase64UrlSafeNoPad, "Invalid symbol 61, offset 7."},
      // Padded variants require canonical padding.
      {"aGk", kBase64Standard, "Invalid padding"},
      {"aGk==", kBase64Standard, "Invalid symbol 61, offset 3."},
      {"aG=k", kBase64Standard, "Invalid symbol 61, offset 2."},
      {"a===", kBase64Standard, "Invalid symbol 61, offset 1."},
      {"a-==", kBase64Standard, "Invalid symbol 45, offset 1."},
      {"aR==", kBase64Standard, "Invalid last symbol 82, offset 1."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.input, c.config);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }
}

TEST(Base64, DecodesValidInputs) {
  EXPECT_EQ(base64_decode("", kBase64UrlSafeNoPad).value(), "");
  EXPECT_EQ(base64_decode("aGk", kBase64UrlSafeNoPad).value(), "hi");
  EXPECT_EQ(base64_decode("aGk=", kBase64UrlSafe).value(), "hi");
  EXPECT_EQ(base64_decode("aA==", kBase64Standard).value(), "h");
  EXPECT_EQ(base64_decode("-_8B", kBase64UrlSafeNoPad).value(), std::string("\xfb\xff\x01", 3));
}

}  // namespace
}  // namespace hfm::codec
