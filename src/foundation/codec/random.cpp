#include "foundation/codec/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "foundation/codec/hex.hpp"

namespace hfm::codec {

// The kernel's generator: as strong as the TLS library's, and drawing on it sets up no
// library at start-up (the browser mode's session token is drawn there).
Status random_bytes(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return err("Failed to generate random bytes");
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string> random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  HFM_TRY_STATUS(random_bytes(reinterpret_cast<std::uint8_t*>(bytes.data()), n));
  return hex_encode(bytes);
}

}  // namespace hfm::codec
