#pragma once
// Guards for file names, executables and server addresses that come from outside.
// Windows naming rules apply on every platform, so that a name accepted here is
// also safe on the game's home platform.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/fs/path_guard.hpp"

namespace hfm::guards {

using fs::ensure_path_within;

// The name unchanged, or (checked in this order) "Invalid mod filename",
// "Mod filename cannot contain path separators", "Mod filename uses a reserved system name",
// "Mod filename must be a plain file name", "Mod filename must end with .zip".
Result<std::string> validate_mod_filename(std::string_view name);

// True for an empty component, one ending in ' ' or '.', or one whose part before the
// first '.' is a DOS device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9; ASCII case ignored).
bool is_reserved_windows_name(std::string_view component);

inline const std::vector<std::string>& game_executable_names() {
  static const std::vector<std::string> names{"hollowfen.exe", "hollowfen"};
  return names;
}
inline const std::vector<std::string>& server_executable_names() {
  static const std::vector<std::string> names{"hollowfenserver.exe", "hollowfenserver"};
  return names;
}

// The trimmed path, or "Executable path is invalid", "Executable not found at '{}'",
// "Executable filename is invalid", "Executable '{}' is not an expected Hollowfen binary".
Result<std::string> validate_executable(std::string_view path,
                                        const std::vector<std::string>& accepted_names);

// The trimmed address, ready to hand to the launcher, or "Server address cannot be empty",
// "Server address is too long", "Server address cannot start with '-'",
// "Server address contains invalid characters".
Result<std::string> validate_server_address(std::string_view address);

enum class RelativePathFault {
  empty,      // empty or holding a NUL
  absolute,   // a drive with a root, or a UNC-style prefix
  not_plain,  // a root without a drive, a drive without a root, "." first, "..", no name
  bad_utf8,   // a component that is not valid UTF-8
  reserved,   // a component that is_reserved_windows_name refuses
};

struct RelativePath {
  std::optional<RelativePathFault> fault;
  std::vector<std::string> parts;  // the plain components, when there is no fault
};

// Reads a relative path from the page by the Windows rules on every platform: "/" and
// "\" separate, "C:x" is a drive without a root, "C:/x" and "\\server\share" are
// absolute; empty components and "." after the first are dropped. The first fault found
// in the order of RelativePathFault's list wins.
RelativePath split_relative_path(std::string_view path);

// The message for a fault of a path of the named kind, lower case ("log"): "Log path
// cannot be empty", "Invalid UTF-8 in log path", ...
std::string relative_path_fault_text(RelativePathFault fault, std::string_view kind);

}  // namespace hfm::guards
