/*
 * Packs text as raw deflate and reads it back through the size-limited inflater. The same stream
 * is fed in whole and one byte at a time, and both must give the original text. The other tests
 * cover the two ways a read ends early: output beyond the limit, and a stream that is cut off or
 * malformed. Each has its own message, starting from or containing the label the caller passes in.
 */
#include "foundation/codec/deflate.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/fs/bounded_read.hpp"

namespace hfm::codec {
namespace {

// Hands out its bytes one at a time, so the inflater must ask for input repeatedly.
class TrickleSource final : public fs::ByteSource {
 public:
  explicit TrickleSource(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override {
    // Zero bytes read means the end of input, so it must not be returned while bytes remain,
    // unless the caller asked for none.
    if (pos_ == bytes_.size() || n == 0) return std::size_t{0};
    *buf = static_cast<std::uint8_t>(bytes_[pos_++]);
    return std::size_t{1};
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// Repetitive on purpose: the entries differ only in their number, so the size check below can
// expect a ratio better than four to one.
std::string sample_text() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "{\"modid\":\"mod" + std::to_string(i) + "\"},";
  return s;
}

TEST(Deflate, RawRoundTripInOneGoAndByteByByte) {
  const std::string text = sample_text();
  auto packed = deflate_raw(text);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_LT(packed->size(), text.size() / 4);
  // Raw streams carry no zlib header (0x78 ..).
  EXPECT_NE(static_cast<unsigned char>((*packed)[0]), 0x78);

  // The limit equals the exact size of the text, so output that just reaches the limit is still
  // accepted.
  auto whole = fs::read_inflated_limited(*packed, text.size(), "Share code manifest");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, text);

  TrickleSource trickle(*packed);
  auto slow = fs::read_inflated_limited(trickle, text.size(), "Share code manifest");
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_EQ(*slow, text);

  EXPECT_EQ(deflate_raw(text).value(), *packed) << "same input, same stream";
  // Empty input still gives a valid stream, and a limit of 0 allows it because nothing comes out.
  EXPECT_EQ(fs::read_inflated_limited(deflate_raw("").value(), 0, "x").value(), "");
}

TEST(Deflate, BombStopsOnePastTheLimit) {
  // 64 MiB of zeros in about 64 KiB of stream.
  RawDeflater d(9);
  const std::string zeros(1 << 20, '\0');
  // One MiB written 64 times makes 64 MiB of output, 32 times the 2 MiB limit used below.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(d.write(zeros).ok());
  auto bomb = d.finish();
  ASSERT_TRUE(bomb.ok());
  auto r = fs::read_inflated_limited(*bomb, 2097152, "Share code manifest");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Share code manifest exceeds maximum allowed size (2097152 bytes)");
}

TEST(Deflate, CorruptOrTruncatedStreamIsAReadFailure) {
  const std::string packed = deflate_raw(sample_text()).value();
  // The limit is well above the text's size, so the failure comes from the missing half of the
  // stream and not from the limit.
  auto truncated = fs::read_inflated_limited(packed.substr(0, packed.size() / 2), 1 << 20, "M");
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error(), "Failed to read M: unexpected end of deflate stream");

  // The first byte has its low three bits set: a final block of type 3, which deflate reserves, so
  // decoding fails at the first block header.
  auto corrupt = fs::read_inflated_limited(std::string("\xff\xff\xff\xff", 4), 1 << 20, "M");
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().rfind("Failed to read M: ", 0), 0u) << corrupt.error();
}

}  // namespace
}  // namespace hfm::codec
