/*
 * Returns the text as one JSON string literal, built in a fresh string.
 */
#include <string>
#include <string_view>

#include "foundation/json/json.hpp"

namespace hfm::shell {

std::string json_quote(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

}  // namespace hfm::shell
