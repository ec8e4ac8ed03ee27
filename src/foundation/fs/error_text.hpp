#pragma once
// How system errors and paths appear inside user-facing messages.
#include <filesystem>
#include <string>
#include <system_error>

namespace hfm::fs {

// The system's text for an errno value, e.g. "No such file or directory".
std::string errno_text(int err);
std::string error_text(const std::error_code& ec);

// A path in display form: bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace hfm::fs
