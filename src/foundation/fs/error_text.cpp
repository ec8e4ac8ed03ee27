/*
 * Turns errno values, error codes and paths into message text; errno values are looked up in the
 * generic (POSIX) category.
 */
#include "foundation/fs/error_text.hpp"

#include <cstring>

#include "foundation/unicode/unicode.hpp"

namespace hfm::fs {

std::string errno_text(int err) { return std::generic_category().message(err); }

std::string error_text(const std::error_code& ec) { return ec.message(); }

std::string display_path(const std::filesystem::path& path) {
  return unicode::to_valid_utf8_lossy(path.native());
}

}  // namespace hfm::fs
