#pragma once
// Standard reason phrases of HTTP status codes (our own table, never the server's text).
#include <optional>
#include <string>
#include <string_view>

namespace hfm::http {

// The registered phrase of `status`, e.g. 404 -> "Not Found"; nullopt for a code without one.
std::optional<std::string_view> reason_phrase(int status);

// "404 Not Found"; a code without a phrase gives "599 <unknown status code>".
std::string status_text(int status);

}  // namespace hfm::http
