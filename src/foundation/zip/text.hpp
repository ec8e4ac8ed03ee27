#pragma once
// Private to the zip folder.
#include <string>
#include <string_view>

namespace hfm::zip {

// Decodes UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes, bool* was_valid = nullptr);

}  // namespace hfm::zip
