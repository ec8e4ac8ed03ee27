#pragma once
// Bytes from OpenSSL's cryptographically seeded generator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/core/result.hpp"

namespace hfm::codec {

// Fills `out` with `n` random bytes. Fails with "Failed to generate random bytes".
Status random_bytes(std::uint8_t* out, std::size_t n);

// `n` random bytes as 2*n lower-case hexadecimal digits (high half of each byte first).
Result<std::string> random_hex(std::size_t n);

}  // namespace hfm::codec
