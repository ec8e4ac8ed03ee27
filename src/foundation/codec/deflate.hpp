#pragma once
// Raw DEFLATE (RFC 1951, no zlib or gzip framing) through zlib.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/core/result.hpp"

namespace hfm::codec {

// Incremental compressor. Errors carry zlib's own cause text, for the caller to wrap.
class RawDeflater {
 public:
  explicit RawDeflater(int level = 9);
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  Status write(std::string_view bytes);
  // Ends the stream and hands over everything compressed so far.
  Result<std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot compression at `level` (9 is the best).
Result<std::string> deflate_raw(std::string_view bytes, int level = 9);

// Incremental decompressor: input is handed in with set_input() whenever
// needs_input() says so; inflate() writes up to `n` bytes and returns 0 when the
// stream has ended (finished()) or more input is needed (needs_input()). A corrupt
// stream fails with zlib's cause text.
class RawInflater {
 public:
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  bool needs_input() const;
  bool finished() const;
  // The bytes must stay alive until needs_input() is true again.
  void set_input(std::string_view bytes);
  // `input_ended` tells the inflater that no more input will come, so that a
  // truncated stream is an error rather than an endless wait.
  Result<std::size_t> inflate(std::uint8_t* out, std::size_t n, bool input_ended);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hfm::codec
