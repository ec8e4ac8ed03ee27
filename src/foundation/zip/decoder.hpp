#pragma once
// Decompressors behind the entry stream (private to the zip folder).
#include <cstdint>
#include <memory>
#include <span>

#include "foundation/core/result.hpp"

namespace hfm::zip {

struct DecodeStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool finished = false;  // the compressed stream has ended
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // `last_input` says that no compressed bytes follow `in`.
  virtual Result<DecodeStep> decode(std::span<const std::uint8_t> in, bool last_input,
                                    std::span<std::uint8_t> out) = 0;
};

bool method_supported(std::uint16_t method);
// `compressed_size` bounds stored entries; `uncompressed_size` ends LZMA streams.
Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method, std::uint64_t compressed_size,
                                              std::uint64_t uncompressed_size);

}  // namespace hfm::zip
