#pragma once
// Unicode helpers over UTF-8 text (ICU's character properties).
#include <string>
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

// True for a code point with the White_Space property.
bool is_white_space(char32_t c);

// ASCII letters changed, every other byte kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool eq_ascii_ignore_case(std::string_view a, std::string_view b);

// Full Unicode lower-case mapping (context-sensitive, e.g. final sigma), no locale.
// Bytes that are not valid UTF-8 become U+FFFD first.
std::string to_lower(std::string_view text);

// The bytes with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string to_valid_utf8_lossy(std::string_view bytes);

}  // namespace hfm::unicode
