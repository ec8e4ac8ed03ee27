/*
 * Resolves the per-user base folders from the environment, falling back to a folder under the home
 * directory, and joins the application identifier to them for the application's own folders. The
 * environment is read again on each call and nothing is cached. Only paths are built: no folder is
 * created or checked for existence.
 */
#include "foundation/platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace hfm::platform {
namespace fs = std::filesystem;

namespace {

Result<fs::path> home_dir() {
  // An unset, empty or relative HOME, such as "me/home", falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute()) {
    return fs::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A return of 0 with a null found means the user has no entry. pw_dir points into buf, so the
  // path is copied out before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return err("could not determine the home directory");
}

// An XDG variable counts only when it holds an absolute path; otherwise the default applies.
Result<fs::path> xdg_dir(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
  HFM_TRY(fs::path home, home_dir());
  return home / fallback_under_home;
}

Result<fs::path> under_identifier(Result<fs::path> base) {
  if (!base.ok()) return base.take_error();
  return std::move(base).value() / std::string(kAppIdentifier);
}

}  // namespace

Result<fs::path> roaming_app_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> local_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

Result<fs::path> app_config_dir() { return under_identifier(roaming_app_data_dir()); }
Result<fs::path> app_cache_dir() { return under_identifier(user_cache_dir()); }
Result<fs::path> app_local_data_dir() { return under_identifier(local_app_data_dir()); }

}  // namespace hfm::platform
