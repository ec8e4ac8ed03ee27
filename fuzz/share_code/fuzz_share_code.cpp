// Pasted modpack share codes: whatever decodes encodes again to a code that decodes to the
// same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/modpack/modpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hfm::modpack::parse_manifest_json(text);
  auto manifest = hfm::modpack::decode_share_code(text);
  if (!manifest.ok()) return 0;
  auto again = hfm::modpack::encode_share_code(manifest.value());
  if (!again.ok()) std::abort();
  auto reread = hfm::modpack::decode_share_code(again.value());
  if (!reread.ok() || !(reread.value() == manifest.value())) std::abort();
  return 0;
}
