// Opens arbitrary bytes as an archive and reads every entry under a small limit.
#include <cstddef>
#include <cstdint>

#include "foundation/zip/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = hfm::zip::Archive::open_memory(std::span<const std::uint8_t>(data, size));
  if (!archive) return 0;
  for (const auto& e : archive->entries()) {
    (void)archive->find(e.name);
    (void)e.unix_mode();
    auto reader = archive->open_entry(e);
    if (!reader) continue;
    (void)hfm::zip::read_zip_entry_limited(*reader, 1 << 16, "entry");
  }
  return 0;
}
