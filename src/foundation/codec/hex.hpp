#pragma once
// Lower-case hexadecimal text of bytes.
#include <string>
#include <string_view>

namespace hfm::codec {

// Two digits per byte, high half first.
std::string hex_encode(std::string_view bytes);

}  // namespace hfm::codec
