/*
 * Turns a relative path typed or sent as text into checked components, or into the message of the
 * first check that fails. The extension test also serves the folder listing, so both sides agree
 * on what counts as a configuration file.
 */
#include "services/mod_configs/config_path.hpp"

#include "foundation/guards/guards.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/mod_configs/mod_configs.hpp"

namespace hfm::mod_configs::detail {

bool has_json_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // ".json" is refused for its leading dot, and "a.json.bak" for its extension "bak", which keeps
  // backups out of the listing.
  if (dot == std::string_view::npos || dot == 0) return false;
  return unicode::eq_ascii_ignore_case(name.substr(dot + 1), "json");
}

Result<std::vector<std::string>> parse_config_path(std::string_view rel_path) {
  const std::string_view path = unicode::trim(rel_path);
  // System calls end a name at the first NUL, so a longer path would reach a different file.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return err("Config path cannot be empty");
  }
  if (!unicode::is_valid_utf8(path)) return err("Invalid UTF-8 in config path");
  guards::RelativePath split = guards::split_relative_path(path);
  if (split.fault) return err(guards::relative_path_fault_text(*split.fault, "config"));
  if (!has_json_extension(split.parts.back())) return err("Config file must have a .json extension");
  return std::move(split.parts);
}

}  // namespace hfm::mod_configs::detail

namespace hfm::mod_configs {

Result<std::vector<std::string>> split_config_path(std::string_view rel_path) {
  return detail::parse_config_path(rel_path);
}

}  // namespace hfm::mod_configs
