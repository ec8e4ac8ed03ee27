#pragma once
// Unicode helpers over UTF-8 text (ICU's character properties).
#include <string_view>

namespace hfm::unicode {

// Removes leading and trailing code points with the White_Space property.
// Bytes that are not valid UTF-8 are not white space and stop the trim.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text is empty or only White_Space code points.
bool is_blank(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace hfm::unicode
