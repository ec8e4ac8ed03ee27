// Parses arbitrary input, alone and against a base; a parsed URL must read back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = hfm::url::parse("https://mods.hollowfen.net/api/mod/12?x=1#f");
  for (const hfm::url::Url* b : {static_cast<const hfm::url::Url*>(nullptr), &base.value()}) {
    auto parsed = hfm::url::parse(input, b);
    if (!parsed.ok()) continue;
    auto again = hfm::url::parse(parsed->href());
    if (!again.ok() || again->href() != parsed->href()) std::abort();
  }
  return 0;
}
