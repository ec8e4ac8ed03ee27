/*
 * Turns typed text into a normalised owner/repo by trimming white space and outer slashes,
 * splitting at the single slash left and checking both halves.
 */
#include "foundation/unicode/unicode.hpp"
#include "services/settings/settings.hpp"

namespace hfm::settings {

namespace {

bool valid_part(std::string_view part) {
  // "." and ".." would pass the character test below, yet in a path they are relative steps.
  if (part.empty() || part == "." || part == ".." || part.size() > 100) return false;
  for (char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::string> validate_github_repo(std::string_view text) {
  std::string_view s = unicode::trim(text);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // Exactly one slash must be left: "/a/b/" becomes "a/b" and passes, while "a", "a/b/c" and
  // "a//b" get the first error.
  const auto slash = s.find('/');
  if (slash == std::string_view::npos || s.find('/', slash + 1) != std::string_view::npos) {
    return err("Enter GitHub repository as 'owner/repo'");
  }
  const std::string_view owner = s.substr(0, slash);
  const std::string_view repo = s.substr(slash + 1);
  if (!valid_part(owner) || !valid_part(repo)) return err("Invalid GitHub repository identifier");
  std::string out(owner);
  out += '/';
  out += repo;
  return out;
}

}  // namespace hfm::settings
