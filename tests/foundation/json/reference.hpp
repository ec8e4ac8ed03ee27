#pragma once
// Frozen copy of the earlier generic reader and writers, for cross-checks only.
#include <string>
#include <string_view>

#include "foundation/json/json.hpp"

namespace hfm::json::reference {

Result<Value> read(std::string_view text);
std::string compact(const Value& value);
std::string pretty(const Value& value);
void append_quoted(std::string& out, std::string_view s);

}  // namespace hfm::json::reference
