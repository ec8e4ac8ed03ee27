// The hand-over: the verified zip unpacked into the staging folder, the script written
// and started as a detached process that outlives the application.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/fs/path_guard.hpp"
#include "foundation/process/process.hpp"
#include "foundation/zip/reader.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::self_update {
namespace {

constexpr std::string_view kExecutableEntry = "hollowfen-mod-manager";
constexpr std::string_view kUnpackedFolder = "HFM-update";
constexpr std::string_view kScriptName = "apply-update.sh";
// What all entries together may unpack to; a small archive cannot fill the disk.
constexpr std::uint64_t kUnpackedLimit = 2 * kExecutableLimit;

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

// Unpacks every file entry (links passed over) into `dest`; the root entry named like
// the program becomes `exe_name` and must be an ELF file.
Status unpack_update(const std::filesystem::path& zip_path, const std::filesystem::path& dest,
                     const std::string& exe_name) {
  auto source = zip::FileSource::open(zip_path);
  if (!source.ok()) return err("Failed to open update archive: " + source.error());
  auto archive = zip::Archive::open(source.value());
  if (!archive.ok()) return err("Failed to read update archive: " + archive.error());
  if (::mkdir(dest.c_str(), 0755) != 0)
    return err("Failed to create directory " + fs::display_path(dest) + ": " + fs::errno_text(errno));
  bool found = false;
  std::uint64_t total = 0;
  for (const zip::Entry& entry : archive->entries()) {
    auto mode = entry.unix_mode();
    if (mode && zip::mode_is_symlink(*mode)) continue;
    std::string_view name = entry.name;
    const bool directory = name.ends_with('/') || (mode && zip::mode_is_directory(*mode));
    if (name.ends_with('/')) name.remove_suffix(1);
    if (!is_plain_relative(name)) return err("Update archive contains an invalid path: " + entry.name);
    const bool is_exe = !directory && name == kExecutableEntry;
    const std::filesystem::path out = dest / (is_exe ? exe_name : std::string(name));
    HFM_TRY_STATUS(fs::ensure_path_within(dest, out));
    std::error_code ec;
    if (directory) {
      std::filesystem::create_directories(out, ec);
      if (ec) return err("Failed to create directory " + fs::display_path(out) + ": " + fs::error_text(ec));
      continue;
    }
    auto reader = archive->open_entry(entry);
    if (!reader.ok()) return err("Failed to read archive entry: " + reader.error());
    HFM_TRY(std::string content, zip::read_zip_entry_limited(reader.value(), kExecutableLimit,
                                                             is_exe ? "Update executable" : "Update file"));
    total += content.size();
    if (total > kUnpackedLimit)
      return err(limits::exceeds_message("Update archive contents", kUnpackedLimit));
    if (is_exe && !is_elf(content)) return err("Extracted update binary is not a valid Linux executable");
    HFM_TRY_STATUS(fs::write_file_atomically(out, content));
    const bool executable = is_exe || (mode && (*mode & 0111) != 0);
    std::filesystem::permissions(
        out, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644), ec);
    if (ec) return err("Failed to set permissions of " + fs::display_path(out) + ": " + fs::error_text(ec));
    found = found || is_exe;
  }
  if (!found) return err("Update archive did not contain an executable");
  return {};
}

// /bin/sh with the script, detached: a session of its own, streams on /dev/null, never
// waited for. Variables of an earlier hand-over in our own environment are replaced.
Status start_script(const std::filesystem::path& script, std::vector<process::EnvChange> env) {
  process::SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {script.string()};
  request.env = std::move(env);
  request.detached = true;
  auto child = process::system_spawner().spawn(request);
  if (!child.ok()) return err("Failed to launch update helper: " + child.error());
  return {};
}

}  // namespace

Result<HandOverSelf> current_process() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("Failed to locate current executable: " + fs::error_text(ec));
  return HandOverSelf{static_cast<long>(::getpid()), exe};
}

Status hand_over(const std::filesystem::path& stage_dir, const std::filesystem::path& staged_zip,
                 const HandOverSelf& self) {
  const std::filesystem::path install_dir = self.executable.parent_path();
  const std::filesystem::path install_parent = install_dir.parent_path();
  // The swap renames the install folder inside its parent; find out now rather than
  // after the application has ended.
  if (install_dir.empty() || ::access(install_parent.c_str(), W_OK) != 0)
    return err("Cannot install the update: the folder " + fs::display_path(install_parent) +
               " is not writable");

  const std::filesystem::path unpacked = stage_dir / kUnpackedFolder;
  HFM_TRY_STATUS(unpack_update(staged_zip, unpacked, self.executable.filename().string()));
  std::error_code ignored;
  std::filesystem::remove(staged_zip, ignored);

  const std::filesystem::path script = stage_dir / kScriptName;
  HFM_TRY_STATUS(fs::write_file_atomically(script, posix_handover_script()));
  return start_script(script, {
                                  {"HFM_PARENT_PID", std::to_string(self.pid)},
                                  {"HFM_INSTALL_MODE", std::string(mode_text(InstallMode::Zip))},
                                  {"HFM_STAGED_PATH", unpacked.string()},
                                  {"HFM_TARGET_EXE", self.executable.string()},
                                  {"HFM_INSTALL_DIR", install_dir.string()},
                                  {"HFM_STAGE_DIR", stage_dir.string()},
                              });
}

}  // namespace hfm::self_update
