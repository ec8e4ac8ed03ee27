#include "foundation/codec/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <vector>

#include "foundation/codec/hex.hpp"

namespace hfm::codec {

Status random_bytes(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const int chunk = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(out, chunk) != 1) return err("Failed to generate random bytes");
    out += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
  return {};
}

Result<std::string> random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  HFM_TRY_STATUS(random_bytes(reinterpret_cast<std::uint8_t*>(bytes.data()), n));
  return hex_encode(bytes);
}

}  // namespace hfm::codec
