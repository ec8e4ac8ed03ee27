#pragma once
// Bounded reads: every read of outside content stops one byte past its limit.
// All readers drain one generic ByteSource; zip entries and other streams plug in
// by implementing it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/codec/deflate.hpp"
#include "foundation/core/result.hpp"

namespace hfm::fs {

// A stream of bytes. read() returns how many bytes it put into `buf` (at most `n`);
// 0 means the stream has ended. A failure carries the cause text only.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read(std::uint8_t* buf, std::size_t n) = 0;
};

// Reads until the source ends or limit + 1 bytes have arrived (the cap is the limit
// itself when the limit is the largest 64-bit value).
// "Failed to read {label}: {cause}" on a read error;
// "{label} exceeds maximum allowed size ({limit} bytes)" when more than limit arrived.
Result<std::string> read_limited(ByteSource& source, std::uint64_t limit, std::string_view label);

// Bytes held in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override;

 private:
  std::string_view bytes_;
};

// An open file descriptor (not owned, not closed). Interrupted reads are retried.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override;

 private:
  int fd_;
};

// Decompresses a raw DEFLATE stream read from `compressed`.
class InflateSource final : public ByteSource {
 public:
  explicit InflateSource(ByteSource& compressed);
  Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override;

 private:
  ByteSource& compressed_;
  codec::RawInflater inflater_;
  std::unique_ptr<std::uint8_t[]> in_buf_;
  bool input_ended_ = false;
};

Result<std::string> read_file_limited(int fd, std::uint64_t limit, std::string_view label);
Result<std::string> read_inflated_limited(ByteSource& compressed, std::uint64_t limit,
                                          std::string_view label);
Result<std::string> read_inflated_limited(std::string_view compressed, std::uint64_t limit,
                                          std::string_view label);

}  // namespace hfm::fs
