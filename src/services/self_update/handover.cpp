// The hand-over: the files of the verified zip that the install holds unpacked into the
// staging folder, the install folder checked, the script written and started as a
// detached process that outlives the application.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/process/process.hpp"
#include "foundation/zip/reader.hpp"
#include "services/self_update/handover_files.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::self_update {
namespace {

using namespace detail;

// What the unpacked files may hold together; a small archive cannot fill the disk.
constexpr std::uint64_t kUnpackedLimit = 2 * kExecutableLimit;
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool is_elf(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 4) ==
                                  "\x7f"
                                  "ELF";
}

// A relative name of plain components: no "..", no empty or absolute part.
bool is_plain_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == ".." || part == "." || (part.empty() && slash != std::string_view::npos)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Root entry of the archive -> the name it is installed under.
using InstallNames = std::map<std::string, std::string, std::less<>>;

// Unpacks the entries named in `names` (links passed over) into `dest` under their
// installed names; the executable must be an ELF file. Every entry's name is checked.
Status unpack_update(const std::filesystem::path& zip_path, const std::filesystem::path& dest,
                     const InstallNames& names, const std::string& exe_name) {
  auto source = zip::FileSource::open(zip_path);
  if (!source.ok()) return err("Failed to open update archive: " + source.error());
  auto archive = zip::Archive::open(source.value());
  if (!archive.ok()) return err("Failed to read update archive: " + archive.error());
  if (::mkdir(dest.c_str(), 0755) != 0)
    return err("Failed to create directory " + fs::display_path(dest) + ": " + fs::errno_text(errno));
  std::map<std::string, bool, std::less<>> found;
  std::uint64_t total = 0;
  for (const zip::Entry& entry : archive->entries()) {
    auto mode = entry.unix_mode();
    if (mode && zip::mode_is_symlink(*mode)) continue;
    std::string_view name = entry.name;
    const bool directory = name.ends_with('/') || (mode && zip::mode_is_directory(*mode));
    if (name.ends_with('/')) name.remove_suffix(1);
    if (!is_plain_relative(name)) return err("Update archive contains an invalid path: " + entry.name);
    auto wanted = names.find(name);
    if (directory || wanted == names.end() || found.contains(wanted->second)) continue;
    const bool is_exe = wanted->second == exe_name;
    auto reader = archive->open_entry(entry);
    if (!reader.ok()) return err("Failed to read archive entry: " + reader.error());
    HFM_TRY(std::string content, zip::read_zip_entry_limited(reader.value(), kExecutableLimit,
                                                             is_exe ? "Update executable" : "Update file"));
    total += content.size();
    if (total > kUnpackedLimit)
      return err(limits::exceeds_message("Update archive contents", kUnpackedLimit));
    if (is_exe && !is_elf(content)) return err("Extracted update binary is not a valid Linux executable");
    const std::filesystem::path out = dest / wanted->second;
    HFM_TRY_STATUS(fs::write_file_atomically(out, content));
    std::error_code ec;
    std::filesystem::permissions(out, std::filesystem::perms(is_exe ? 0755 : 0644), ec);
    if (ec) return err("Failed to set permissions of " + fs::display_path(out) + ": " + fs::error_text(ec));
    found[wanted->second] = true;
  }
  if (!found.contains(exe_name)) return err("Update archive did not contain an executable");
  for (const auto& [entry, installed] : names) {
    if (!found.contains(installed)) return err("Update archive did not contain " + entry);
  }
  return {};
}

std::uint64_t file_size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  return ec ? 0 : size;
}

// What the script will do in the install folder, tried now while the application can
// still say why it cannot: make a file, rename it, link it. False when links are refused
// (the script then copies the old files).
Result<bool> probe_renames(const std::filesystem::path& dir) {
  const std::string base = ".hfm-probe." + std::to_string(::getpid());
  const std::filesystem::path made = dir / base, moved = dir / (base + ".moved"),
                              linked = dir / (base + ".linked");
  auto fail = [&](std::string_view step, int e) {
    ::unlink(made.c_str());
    ::unlink(moved.c_str());
    ::unlink(linked.c_str());
    return err("Cannot install the update into " + fs::display_path(dir) + ": " + std::string(step) +
               " failed: " + fs::errno_text(e));
  };
  const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EROFS || e == ENOENT || e == EPERM)
      return err("Cannot install the update: the folder " + fs::display_path(dir) + " is not writable");
    return fail("creating a file", e);
  }
  ::close(fd);
  if (::rename(made.c_str(), moved.c_str()) != 0) return fail("renaming a file", errno);
  const bool links = ::link(moved.c_str(), linked.c_str()) == 0;
  ::unlink(linked.c_str());
  ::unlink(moved.c_str());
  return links;
}

// Every file to replace is a plain file of the install folder's own file system (a file
// mounted there cannot be renamed over), and the folder has room for the new copies (and
// for copies of the old files when it takes no links).
Status check_install_dir(const std::filesystem::path& dir, const std::filesystem::path& unpacked,
                         const std::vector<std::string>& files) {
  struct stat dir_st {};
  if (::stat(dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode))
    return err("Cannot install the update: the folder " + fs::display_path(dir) + " is not writable");
  HFM_TRY(bool links, probe_renames(dir));
  std::uint64_t needed = 0;
  for (const std::string& name : files) {
    const std::filesystem::path installed = dir / name;
    struct stat st {};
    if (::lstat(installed.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dir_st.st_dev)
      return err("Cannot install the update: " + fs::display_path(installed) +
                 " is not a plain file of that folder");
    needed += file_size_or_zero(unpacked / name);
    if (!links) needed += static_cast<std::uint64_t>(st.st_size);
  }
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0)
    return err("Cannot install the update into " + fs::display_path(dir) + ": " + fs::errno_text(errno));
  // A block per file for the rounding of each copy.
  needed += files.size() * static_cast<std::uint64_t>(vfs.f_frsize);
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (free_bytes < needed)
    return err("Not enough free space in " + fs::display_path(dir) + " to install the update (" +
               std::to_string(needed) + " bytes needed, " + std::to_string(free_bytes) + " available)");
  return {};
}

// /bin/sh with the script, detached: a session of its own, never waited for; it writes
// where the application writes, so that the restarted application's address reaches the
// same terminal. Variables of an earlier hand-over in our own environment are replaced.
Status start_script(const std::filesystem::path& script, std::vector<process::EnvChange> env) {
  process::SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {script.string()};
  request.env = std::move(env);
  request.detached = true;
  request.keep_output = true;
  auto child = process::system_spawner().spawn(request);
  if (!child.ok()) return err("Failed to launch update helper: " + child.error());
  return {};
}

}  // namespace

Result<std::filesystem::path> executable_from_link(const std::filesystem::path& link_text) {
  std::string text = link_text.string();
  std::error_code ec;
  if (std::filesystem::is_regular_file(text, ec)) return std::filesystem::path(text);
  if (text.ends_with(kDeletedSuffix)) {
    text.resize(text.size() - kDeletedSuffix.size());
    if (std::filesystem::is_regular_file(text, ec)) return std::filesystem::path(text);
  }
  return err("Failed to locate current executable: " + fs::display_path(text) +
             " was removed while the application runs");
}

Result<HandOverSelf> current_process() {
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("Failed to locate current executable: " + fs::error_text(ec));
  HFM_TRY(std::filesystem::path exe, executable_from_link(link));
  return HandOverSelf{static_cast<long>(::getpid()), std::move(exe)};
}

Status hand_over(const std::filesystem::path& stage_dir, const std::filesystem::path& staged_zip,
                 const HandOverSelf& self, std::string_view version) {
  const std::filesystem::path install_dir = self.executable.parent_path();
  const std::string exe_name = self.executable.filename().string();
  if (install_dir.empty() || exe_name.empty())
    return err("Cannot install the update: the folder " + fs::display_path(install_dir) + " is not writable");
  // The release's files that this install holds: the executable always, the window
  // module when there is one; nothing else of the folder is touched.
  InstallNames names{{std::string(kReleaseExecutable), exe_name}};
  std::vector<std::string> files{exe_name};
  std::error_code ec;
  if (exe_name != kWindowModule && std::filesystem::exists(install_dir / kWindowModule, ec)) {
    names.emplace(std::string(kWindowModule), std::string(kWindowModule));
    files.emplace_back(kWindowModule);
  }
  struct stat dir_st {};
  if (::stat(install_dir.c_str(), &dir_st) != 0 || ::access(install_dir.c_str(), W_OK) != 0)
    return err("Cannot install the update: the folder " + fs::display_path(install_dir) + " is not writable");

  const std::filesystem::path unpacked = stage_dir / kUnpackedFolder;
  HFM_TRY_STATUS(unpack_update(staged_zip, unpacked, names, exe_name));
  HFM_TRY_STATUS(check_install_dir(install_dir, unpacked, files));
  std::filesystem::remove(staged_zip, ec);

  const std::filesystem::path script = stage_dir / kScriptName;
  HFM_TRY_STATUS(fs::write_file_atomically(script, posix_handover_script()));
  // The plan last: with it the next start takes the hand-over up if a crash stops it.
  const HandOverPlan plan{install_dir.string(), files, std::string(version)};
  HFM_TRY_STATUS(fs::write_file_atomically(stage_dir / kPlanFile, json::encode_compact(plan)));
  std::vector<process::EnvChange> env{
      {"HFM_PARENT_PID", std::to_string(self.pid)},
      {"HFM_INSTALL_MODE", std::string(mode_text(InstallMode::Zip))},
      {"HFM_STAGED_PATH", unpacked.string()},
      {"HFM_TARGET_EXE", self.executable.string()},
      {"HFM_INSTALL_DIR", install_dir.string()},
      {"HFM_STAGE_DIR", stage_dir.string()},
      {"HFM_RESTART_MODE", self.restart.browser ? "browser" : "window"},
      {"HFM_RESTART_PORT", self.restart.port ? std::to_string(self.restart.port) : ""},
      // Through the environment, never the command line that every user can read.
      {std::string(kSessionTokenVariable),
       self.restart.token.empty() ? std::nullopt : std::optional(self.restart.token)},
  };
  Status started = start_script(script, std::move(env));
  // No script, no hand-over for the next start to take up: the failure is told now.
  if (!started.ok()) std::filesystem::remove(stage_dir / kPlanFile, ec);
  return started;
}

}  // namespace hfm::self_update
