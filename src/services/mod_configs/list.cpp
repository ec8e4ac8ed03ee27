/*
 * Lists the ModConfig folder by a recursive walk that appends to one vector shared by all levels,
 * then sorts that vector once at the end. Each candidate passes the link, type, extension and size
 * checks before its bytes are read. A missing root gives an empty list, while a folder that cannot
 * be opened fails the whole listing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "foundation/core/limits.hpp"
#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/mod_configs/config_path.hpp"
#include "services/mod_configs/mod_configs.hpp"
#include "services/settings/settings.hpp"

namespace hfm::mod_configs {
namespace fs = std::filesystem;

namespace {

// The file's bytes, read with the size limit whatever the listing said (the file may
// have grown since), without following a link and without blocking on anything that
// is not a regular file. nullopt: unreadable or too large now.
std::optional<std::string> read_config_bytes(const fs::path& file) {
  // The walk's type check may be stale by now: a plain open of a FIFO put in the file's place
  // would wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  // The open descriptor is tested, not the path, so the type checked belongs to the very file that
  // is read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    auto read = hfm::fs::read_file_limited(fd, limits::kModConfig, "Config file");
    if (read.ok()) bytes = std::move(read).value();
  }
  ::close(fd);
  return bytes;
}

std::string slash_separated(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

fs::path config_root(const fs::path& data_dir) { return data_dir / "ModConfig"; }

Status walk_config_dir(const fs::path& root, const fs::path& dir, int depth, std::vector<ModConfigFile>& out,
                       ConfigContent content) {
  // The root is depth 0, so files inside an eighth nested folder are found and a ninth folder is
  // passed over without an error. Testing the count here too stops sibling folders from being
  // opened once the list is full.
  if (depth > kMaxDepth || out.size() >= kMaxListedFiles) return {};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return err("Failed to read ModConfig directory " + hfm::fs::display_path(dir) + ": " +
               hfm::fs::error_text(ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failure while advancing ends this folder but keeps the entries found so far.
    if (ec) break;
    if (out.size() >= kMaxListedFiles) break;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // The link itself is examined, not its target, so a linked folder can neither lead out of the
    // root nor make the walk loop.
    const fs::file_status st = entry.symlink_status(entry_ec);
    if (entry_ec || fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      HFM_TRY_STATUS(walk_config_dir(root, entry.path(), depth + 1, out, content));
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    const std::string name = entry.path().filename().string();
    if (!detail::has_json_extension(name)) continue;
    const std::uintmax_t listed_size = entry.file_size(entry_ec);
    if (entry_ec || listed_size > limits::kModConfig) continue;

    std::optional<std::string> bytes;
    if (content == ConfigContent::Read) bytes = read_config_bytes(entry.path());
    ModConfigFile file;
    // Bytes that are not UTF-8 are replaced here, so for such a name rel_path is a display form
    // and no longer spells the file on disk.
    file.rel_path =
        slash_separated(unicode::to_valid_utf8_lossy(entry.path().lexically_relative(root).string()));
    file.filename = unicode::is_valid_utf8(name) ? name : file.rel_path;
    // The size follows the bytes really read when there are some. A file that is not valid UTF-8
    // keeps its size but has empty content.
    file.size_bytes = bytes ? bytes->size() : listed_size;
    if (bytes && unicode::is_valid_utf8(*bytes)) file.content = std::move(*bytes);
    out.push_back(std::move(file));
  }
  return {};
}

Result<std::vector<ModConfigFile>> list_config_files(const fs::path& data_dir, ConfigContent content) {
  const fs::path root = config_root(data_dir);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::vector<ModConfigFile>{};
  std::vector<ModConfigFile> files;
  HFM_TRY_STATUS(walk_config_dir(root, root, 0, files, content));

  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(files.size());
  // Lower-casing once per file spares the comparator that work. "A.json" and "a.json" get equal
  // keys and stay in walk order.
  for (std::size_t i = 0; i < files.size(); ++i) keys.emplace_back(unicode::to_lower(files[i].rel_path), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ModConfigFile> sorted;
  sorted.reserve(files.size());
  for (const auto& key : keys) sorted.push_back(std::move(files[key.second]));
  return sorted;
}

Result<std::vector<ModConfigFile>> list_mod_configs(const fs::path& config_dir) {
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  return list_config_files(resolved.data_dir);
}

}  // namespace hfm::mod_configs
