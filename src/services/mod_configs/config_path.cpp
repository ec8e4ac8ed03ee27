#include "services/mod_configs/config_path.hpp"

#include "foundation/guards/guards.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/mod_configs/mod_configs.hpp"

namespace hfm::mod_configs::detail {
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

bool has_json_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return unicode::eq_ascii_ignore_case(name.substr(dot + 1), "json");
}

Result<std::vector<std::string>> parse_config_path(std::string_view rel_path) {
  const std::string_view path = unicode::trim(rel_path);
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return err("Config path cannot be empty");
  }
  if (!unicode::is_valid_utf8(path)) return err("Invalid UTF-8 in config path");
  if (is_absolute(path)) return err("Config path must be relative");
  // What may only stand first: a drive prefix, a root, or ".".
  if (has_drive(path) || is_sep(path[0])) return err("Invalid config path");

  std::vector<std::string> parts;
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_sep(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (first) return err("Invalid config path");
      continue;
    }
    first = false;
    if (part == "..") return err("Invalid config path");
    if (guards::is_reserved_windows_name(part)) return err("Config path uses a reserved system name");
    parts.emplace_back(part);
  }
  if (parts.empty()) return err("Invalid config path");
  if (!has_json_extension(parts.back())) return err("Config file must have a .json extension");
  return parts;
}

}  // namespace hfm::mod_configs::detail

namespace hfm::mod_configs {

Result<std::vector<std::string>> split_config_path(std::string_view rel_path) {
  return detail::parse_config_path(rel_path);
}

}  // namespace hfm::mod_configs
