/*
 * Splits a relative path into plain components and words the message for a path that is refused.
 * split_relative_path first tests the whole string for emptiness, a NUL, an absolute form and a
 * leading drive or root, then walks the components from left to right. The result holds either a
 * fault and no parts, or parts and no fault; relative_path_fault_text turns the fault into text.
 */
#include "foundation/guards/guards.hpp"
#include "foundation/unicode/unicode.hpp"

namespace hfm::guards {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool has_drive(std::string_view p) { return p.size() >= 2 && p[1] == ':' && is_ascii_alpha(p[0]); }

// A drive with a root ("C:\", "C:/"), or any form that starts with two separators
// (UNC, "\\?\", "\\.\"), which always carries its own root.
bool is_absolute(std::string_view p) {
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return true;
  return has_drive(p) && p.size() >= 3 && is_sep(p[2]);
}

}  // namespace

RelativePath split_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return {RelativePathFault::empty, {}};
  // Must come before the drive and root test below, which also matches "C:/x" and "//x" and would
  // call them not_plain.
  if (is_absolute(path)) return {RelativePathFault::absolute, {}};
  // What may only stand first: a drive prefix, a root, or ".".
  if (has_drive(path) || is_sep(path[0])) return {RelativePathFault::not_plain, {}};

  std::vector<std::string> parts;
  std::size_t start = 0;
  bool first = true;
  // The inclusive bound is harmless after a trailing separator: "a//b/" gives "a", "", "b", "",
  // and the empty ones are skipped. The leftmost faulty component decides, so "CON/.." is reported
  // as reserved.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_sep(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (first) return {RelativePathFault::not_plain, {}};
      continue;
    }
    first = false;
    if (part == "..") return {RelativePathFault::not_plain, {}};
    if (!unicode::is_valid_utf8(part)) return {RelativePathFault::bad_utf8, {}};
    if (is_reserved_windows_name(part)) return {RelativePathFault::reserved, {}};
    parts.emplace_back(part);
  }
  if (parts.empty()) return {RelativePathFault::not_plain, {}};
  return {std::nullopt, std::move(parts)};
}

std::string relative_path_fault_text(RelativePathFault fault, std::string_view kind) {
  std::string noun(kind);
  if (!noun.empty() && noun[0] >= 'a' && noun[0] <= 'z') noun[0] = static_cast<char>(noun[0] - 'a' + 'A');
  switch (fault) {
    case RelativePathFault::empty:
      return noun + " path cannot be empty";
    case RelativePathFault::absolute:
      return noun + " path must be relative";
    case RelativePathFault::bad_utf8:
      return "Invalid UTF-8 in " + std::string(kind) + " path";
    case RelativePathFault::reserved:
      return noun + " path uses a reserved system name";
    case RelativePathFault::not_plain:
      break;
  }
  return "Invalid " + std::string(kind) + " path";
}

}  // namespace hfm::guards
