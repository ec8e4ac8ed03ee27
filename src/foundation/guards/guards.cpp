/*
 * Checks text from outside before it is used as a mod file name, an executable path or a server
 * address. Each validator runs its tests in order and returns either the accepted text or the
 * message of the first test that failed. The file name must arrive without surrounding white
 * space, while the other two are trimmed and returned in trimmed form.
 */
#include "foundation/guards/guards.hpp"

#include <sys/stat.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#include "foundation/unicode/unicode.hpp"

namespace hfm::guards {
namespace {

constexpr std::array<std::string_view, 22> kDeviceNames{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One component by the Windows rules: not ".", "..", nor a drive prefix such as "C:".
// Separators have already been refused, so no other prefix form can occur.
bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.size() >= 2 && name[1] == ':' && is_ascii_alpha(name[0])) return false;
  return true;
}

// The extension as file names define it: after the last '.', unless that '.' begins
// the name ("..", ".zip" have none).
std::string_view extension(std::string_view name) {
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The last normal component of a path as the user wrote it: trailing separators and
// "." elements name nothing; ".." or a root leave none.
std::string_view last_component(std::string_view path) {
  // For "/games/run.exe/./" the slash goes, then the ".", and the next round strips the slash
  // again and returns "run.exe". A path of slashes alone gives an empty result.
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path.remove_suffix(1);
      if (path.empty()) return {};
      continue;
    }
    if (last == "..") return {};
    return last;
  }
}

bool is_forbidden_address_char(UChar32 c) {
  // A negative value is how U8_NEXT reports an ill-formed sequence.
  return c < 0 || unicode::is_white_space(static_cast<char32_t>(c)) || c <= 0x1f ||
         (c >= 0x7f && c <= 0x9f) || c == '"' || c == '\'';
}

}  // namespace

bool is_reserved_windows_name(std::string_view component) {
  if (component.empty()) return true;
  // Windows drops trailing spaces and dots, so such a name would end up as a different file.
  if (component.back() == ' ' || component.back() == '.') return true;
  // Only the part before the first dot counts: "con.tar.zip" gives "CON" and is refused, while a
  // name starting with a dot has an empty stem and matches no device.
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.empty()) return false;
  const std::string upper = unicode::ascii_upper(stem);
  for (const auto device : kDeviceNames) {
    if (upper == device) return true;
  }
  return false;
}

Result<std::string> validate_mod_filename(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty() || trimmed.size() != name.size()) return err("Invalid mod filename");
  // The length 3 is given because the literal starts with a NUL, at which a plain C string would
  // end.
  if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) {
    return err("Mod filename cannot contain path separators");
  }
  if (is_reserved_windows_name(name)) return err("Mod filename uses a reserved system name");
  // Empty names, "." and ".." have been refused by now, so this catches drive prefixes such as
  // "C:mod.zip".
  if (!is_plain_component(name)) return err("Mod filename must be a plain file name");
  if (!unicode::eq_ascii_ignore_case(extension(name), "zip")) return err("Mod filename must end with .zip");
  return std::string(name);
}

Result<std::string> validate_executable(std::string_view path,
                                        const std::vector<std::string>& accepted_names) {
  const std::string trimmed(unicode::trim(path));
  // An embedded NUL would cut the path short in the stat call, which would then test another file
  // than the one returned.
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return err("Executable path is invalid");
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted, and the name compared below is
  // the link's own.
  if (::stat(trimmed.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return err("Executable not found at '" + trimmed + "'");
  }
  const std::string_view file = last_component(trimmed);
  if (file.empty() || !unicode::is_valid_utf8(file)) return err("Executable filename is invalid");
  const std::string lowered = unicode::ascii_lower(file);
  for (const auto& accepted : accepted_names) {
    if (lowered == unicode::ascii_lower(accepted)) return trimmed;
  }
  return err("Executable '" + lowered + "' is not an expected Hollowfen binary");
}

Result<std::string> validate_server_address(std::string_view address) {
  const std::string_view trimmed = unicode::trim(address);
  if (trimmed.empty()) return err("Server address cannot be empty");
  // The limit counts bytes, not characters, and keeps the cast to int32_t below in range.
  if (trimmed.size() > 256) return err("Server address is too long");
  // Trimming came first, so a dash behind leading spaces is caught too.
  if (trimmed.front() == '-') return err("Server address cannot start with '-'");
  const auto* s = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto len = static_cast<int32_t>(trimmed.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // Bytes that are not UTF-8 are refused like control characters.
    if (is_forbidden_address_char(c)) return err("Server address contains invalid characters");
  }
  return std::string(trimmed);
}

}  // namespace hfm::guards
