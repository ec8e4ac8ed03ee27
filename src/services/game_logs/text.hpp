#pragma once
// Private to game_logs: the text forms that the line scan compares.
#include <string>
#include <string_view>

namespace hfm::game_logs::detail {

bool is_ascii(std::string_view text);
// Unicode lower case, with a fast path for ASCII text.
std::string lower(std::string_view text);
// Only the alphanumeric characters (Unicode alphabetic or numeric), lower-cased:
// "Stone_Paths-1.2" -> "stonepaths12".
std::string fold_alnum_lower(std::string_view text);
void fold_alnum_lower_into(std::string_view text, std::string& out);
// lower() into a buffer that is reused from call to call.
void lower_into(std::string_view text, std::string& out);
// At most `max` bytes of `text`, cut back to a character boundary, then "...".
std::string cut_with_ellipsis(std::string_view text, std::size_t max);

}  // namespace hfm::game_logs::detail
