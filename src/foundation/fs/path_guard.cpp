#include "foundation/fs/path_guard.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "foundation/fs/error_text.hpp"

namespace hfm::fs {
namespace stdfs = std::filesystem;

namespace {

// Path elements as compared: a trailing separator (empty element) and "." after
// the first element name nothing.
std::vector<stdfs::path> elements(const stdfs::path& p) {
  std::vector<stdfs::path> out;
  for (const auto& e : p) {
    if (e.empty() || (e == "." && !out.empty())) continue;
    out.push_back(e);
  }
  return out;
}

bool same_components(const stdfs::path& a, const stdfs::path& b) { return elements(a) == elements(b); }

bool starts_with_components(const stdfs::path& p, const stdfs::path& prefix) {
  const auto pe = elements(p);
  const auto qe = elements(prefix);
  if (qe.size() > pe.size()) return false;
  for (std::size_t i = 0; i < qe.size(); ++i) {
    if (pe[i] != qe[i]) return false;
  }
  return true;
}

// True when the part of `target` below `ancestor` (a lexical prefix of it) climbs.
bool remainder_climbs(const stdfs::path& target, const stdfs::path& ancestor) {
  const auto te = elements(target);
  const std::size_t skip = elements(ancestor).size();
  for (std::size_t i = skip; i < te.size(); ++i) {
    if (te[i] == "..") return true;
  }
  return false;
}

Error escapes() { return err("Path escapes target directory"); }

}  // namespace

Status ensure_path_within(const stdfs::path& base, const stdfs::path& target) {
  std::error_code ec;
  const stdfs::path canonical_base = stdfs::canonical(base, ec);
  if (ec) return err("Failed to resolve base directory " + display_path(base) + ": " + error_text(ec));

  std::optional<stdfs::path> anchor;
  bool reached_base = false;
  stdfs::path current = target;
  for (;;) {
    if (same_components(current, base)) {
      reached_base = true;
      break;
    }
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      const int e = errno;
      if (e != ENOENT) return err("Failed to inspect path " + display_path(current) + ": " + errno_text(e));
    } else if (S_ISLNK(st.st_mode)) {
      return err("Symlinks are not allowed: " + display_path(current));
    } else if (!anchor) {
      anchor = current;
    }
    stdfs::path parent = current.parent_path();
    if (parent.empty() || parent == current) break;
    current = std::move(parent);
  }

  if (!anchor) {
    // Nothing on the way exists: only a target written below the base is inside it.
    if (!reached_base) return escapes();
    anchor = base;
  }
  // The missing part below the anchor is created later as written; a ".." there
  // would step out of wherever the anchor is.
  if (remainder_climbs(target, *anchor)) return escapes();

  const stdfs::path canonical_anchor = stdfs::canonical(*anchor, ec);
  if (ec) return err("Failed to resolve path " + display_path(*anchor) + ": " + error_text(ec));
  if (!starts_with_components(canonical_anchor, canonical_base)) return escapes();
  return {};
}

}  // namespace hfm::fs
