/*
 * Creates, reads and saves the dedicated server's serverconfig.json inside a given folder. Form
 * and raw access share one path: ensure_server_config may first run the server's own generator,
 * then the file is read through a size-bounded reader, parsed, and written back atomically. The
 * form path changes six keys and keeps the rest, while the raw path replaces the whole document.
 * No state is held between calls, so the file on disk is the only record.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "foundation/fs/atomic_write.hpp"
#include "foundation/fs/bounded_read.hpp"
#include "foundation/fs/error_text.hpp"
#include "foundation/guards/guards.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/server/server.hpp"

namespace hfm::server {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kMaxConfigBytes = 2'097'152;

stdfs::path config_file(const stdfs::path& folder) { return folder / "serverconfig.json"; }

// Follows links and turns a query error into false. A link to a regular file therefore passes
// here, but read_config_bytes refuses to open it and the caller gets an error, not defaults.
bool is_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

std::string too_large_text() {
  return "serverconfig.json exceeds maximum allowed size (" + std::to_string(kMaxConfigBytes) + " bytes)";
}

// The file's bytes through the bounded reader, without following a link and without
// blocking on anything that is not a regular file: "Failed to read {label}: {}" or
// "{label} exceeds maximum allowed size (2097152 bytes)".
Result<std::string> read_config_bytes(const stdfs::path& path, std::string_view label = "serverconfig.json") {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return err("Failed to read " + std::string(label) + ": " + fs::errno_text(errno));
  // The type is checked on the open descriptor, so the object tested is the one read even if the
  // path is replaced meanwhile. The "not a regular file" error stands unless a branch below
  // overwrites it.
  struct stat st {};
  Result<std::string> bytes = err("Failed to read " + std::string(label) + ": not a regular file");
  if (::fstat(fd, &st) != 0) {
    bytes = err("Failed to read " + std::string(label) + ": " + fs::errno_text(errno));
  } else if (S_ISREG(st.st_mode)) {
    bytes = fs::read_file_limited(fd, kMaxConfigBytes, label);
  }
  ::close(fd);
  return bytes;
}

// Pretty, two-space indent, keys of every object in byte order, no final newline; the
// reader's size limit holds for what is written too.
Status write_config(const stdfs::path& path, const json::Value& v) {
  const std::string text = json::to_pretty(v);
  // Indentation can push compact input over the limit, so text that passed the size check in
  // save_server_config_raw can still be refused here, before the old file is touched.
  if (text.size() > kMaxConfigBytes) return err(too_large_text());
  return fs::write_file_atomically(path, text);
}

Status create_folder(const stdfs::path& folder) {
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec) return err("Failed to create server data directory: " + fs::error_text(ec));
  return {};
}

// Any failure to open, read or parse counts as incomplete. The output of default_config has no
// "Roles", so a file holding just that is incomplete too and the generator runs once an executable
// is found.
bool is_complete(const stdfs::path& path) {
  if (!is_file(path)) return false;
  auto bytes = read_config_bytes(path);
  if (!bytes.ok()) return false;
  auto value = json::json_value_from_str(*bytes);
  if (!value.ok()) return false;
  const json::Value* roles = value->find("Roles");
  return roles && roles->is_array() && !roles->get_array().empty();
}

// A missing key, a non-integer or a value too big for T gives the fallback instead of a wrapped
// number: "Port": 70000 exceeds 65535, so the port stays 42420.
template <class T>
T unsigned_or(const json::Value& obj, std::string_view key, T fallback) {
  const json::Value* v = obj.find(key);
  if (!v || !v->is_integer()) return fallback;
  auto u = v->as_u64();
  if (!u || *u > std::numeric_limits<T>::max()) return fallback;
  return static_cast<T>(*u);
}

// Starts from the struct's defaults and overwrites only keys of the expected type, so one bad
// value does not spoil the others. A null password leaves the empty string, which means none.
ServerConfigSummary summary_of(const json::Value& v) {
  ServerConfigSummary s;
  if (!v.is_object()) return s;
  if (const json::Value* name = v.find("ServerName"); name && name->is_string())
    s.server_name = name->get_string();
  s.port = unsigned_or<std::uint16_t>(v, "Port", s.port);
  s.max_clients = unsigned_or<std::uint32_t>(v, "MaxClients", s.max_clients);
  if (const json::Value* pw = v.find("Password"); pw && pw->is_string()) s.password = pw->get_string();
  if (const json::Value* pvp = v.find("AllowPvP"); pvp && pvp->is_bool()) s.allow_pvp = pvp->get_bool();
  s.whitelist_mode = unsigned_or<std::uint32_t>(v, "WhitelistMode", s.whitelist_mode);
  return s;
}

// These values match the initializers of ServerConfigSummary; change both together, or a missing
// file and a freshly written one will show different settings.
json::Value default_config() {
  json::Object o;
  o.insert_or_assign("ServerName", "Hollowfen Server");
  o.insert_or_assign("Port", kDefaultPort);
  o.insert_or_assign("MaxClients", 16);
  o.insert_or_assign("Password", nullptr);
  o.insert_or_assign("AllowPvP", true);
  o.insert_or_assign("WhitelistMode", 0);
  return o;
}

}  // namespace

// Success does not promise that the file exists: without a usable executable nothing is generated,
// so callers test for the file themselves.
Status ensure_server_config(const stdfs::path& folder, const std::optional<std::string>& exe,
                            const process::Spawner& spawner, GenconfigTiming timing) {
  if (is_complete(config_file(folder))) return {};
  // A file too large to read is still the user's: never replaced by a generated one.
  struct stat st {};
  if (::lstat(config_file(folder).c_str(), &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes)
    return err(too_large_text());
  if (!exe || unicode::is_blank(*exe)) return {};
  auto checked = guards::validate_executable(*exe, guards::server_executable_names());
  if (!checked.ok()) return {};
  HFM_TRY_STATUS(create_folder(folder));

  process::SpawnRequest req;
  req.program = *checked;
  std::error_code ec;
  req.working_dir = stdfs::absolute(*checked, ec).parent_path();
  req.args = {"--dataPath", folder.string(), "--genconfig"};
  // With no pipes to the generator, nobody has to drain its output and it cannot block on a full
  // pipe.
  req.stdin_mode = req.stdout_mode = req.stderr_mode = process::Stdio::null;
  req.group = process::Group::own;  // the kill at the deadline reaches what it started
  auto child = spawner.spawn(req);
  if (!child.ok()) return err("Failed to generate serverconfig.json: " + child.error());

  // A steady clock keeps the limit independent of changes to the system time. By default this
  // allows 15 seconds, with a look about every 100 ms.
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  for (;;) {
    // If the query fails, the child is killed and then waited for, so that it is neither left
    // running nor left as a zombie.
    auto state = (*child)->try_wait();
    if (!state.ok()) {
      (void)(*child)->kill();
      (void)(*child)->wait();
      return err("Failed waiting for server config generator: " + state.error());
    }
    if (state->has_value()) {
      // The file's presence is enough even after a failing exit code; its content is not checked
      // again here.
      if ((*state)->success() || is_file(config_file(folder))) return {};
      return err("HollowfenServer.exe --genconfig failed to create serverconfig.json");
    }
    // Tested after the poll, so a child that has already ended is judged by its result and not
    // reported as timed out.
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)(*child)->kill();
      (void)(*child)->wait();
      return err("Timed out waiting for HollowfenServer --genconfig");
    }
    std::this_thread::sleep_for(timing.interval);
  }
}

// Never runs the generator or writes: a missing file simply yields the default summary, while an
// unreadable or malformed one is an error.
Result<ServerConfigSummary> read_server_config(const stdfs::path& folder) {
  const stdfs::path path = config_file(folder);
  if (!is_file(path)) return ServerConfigSummary{};
  HFM_TRY(std::string bytes, read_config_bytes(path));
  auto value = json::json_value_from_str(bytes);
  if (!value.ok()) return err("Failed to parse serverconfig.json: " + value.error());
  return summary_of(*value);
}

Status save_server_config(const stdfs::path& folder, const ServerConfigSummary& s,
                          const std::optional<std::string>& exe, const process::Spawner& spawner) {
  // Needed here as well, because ensure_server_config can succeed before it reaches its own folder
  // creation, for instance when there is no executable.
  HFM_TRY_STATUS(create_folder(folder));
  HFM_TRY_STATUS(ensure_server_config(folder, exe, spawner));
  const stdfs::path path = config_file(folder);
  // Stays an empty object when there is still no file; the result then holds just the six form
  // keys.
  json::Value value = json::Object{};
  if (is_file(path)) {
    HFM_TRY(std::string bytes, read_config_bytes(path, "existing serverconfig.json"));
    // Keys the form does not know are written back as they were, large integers included.
    auto parsed = json::json_value_from_str_keeping_integers(bytes);
    // Replacing a file we cannot read as JSON would silently drop every other key.
    if (!parsed.ok()) {
      return err("Failed to parse existing serverconfig.json (" + fs::display_path(path) +
                 "): " + parsed.error() + ". Fix it in the raw editor before saving the form.");
    }
    value = std::move(parsed).value();
  }
  json::Object* o = value.as_object();
  if (!o) {
    return err("Existing serverconfig.json (" + fs::display_path(path) +
               ") is not a JSON object. Fix it in the raw editor before saving the form.");
  }
  // Only these six keys are replaced. Others, such as "Roles", stay in the parsed object and go
  // back to disk with it.
  o->insert_or_assign("ServerName", s.server_name);
  o->insert_or_assign("Port", s.port);
  o->insert_or_assign("MaxClients", s.max_clients);
  // An empty password is stored as null, the form summary_of reads back as empty, so the value
  // survives a round trip.
  o->insert_or_assign("Password", s.password.empty() ? json::Value() : json::Value(s.password));
  o->insert_or_assign("AllowPvP", s.allow_pvp);
  o->insert_or_assign("WhitelistMode", s.whitelist_mode);
  return write_config(path, value);
}

// Can write as well as read: it may run the generator, and if there is still no file it stores the
// defaults and returns exactly the text it stored.
Result<std::string> read_server_config_raw(const stdfs::path& folder, const std::optional<std::string>& exe,
                                           const process::Spawner& spawner) {
  HFM_TRY_STATUS(create_folder(folder));
  HFM_TRY_STATUS(ensure_server_config(folder, exe, spawner));
  const stdfs::path path = config_file(folder);
  if (is_file(path)) {
    HFM_TRY(std::string bytes, read_config_bytes(path));
    // The answer is JSON text: bytes that are not UTF-8 cannot travel in it.
    if (!unicode::is_valid_utf8(bytes)) {
      return err("serverconfig.json (" + fs::display_path(path) +
                 ") is not valid UTF-8 text. Replace the invalid bytes before editing it here.");
    }
    return bytes;
  }
  std::string text = json::to_pretty(default_config());
  HFM_TRY_STATUS(fs::write_file_atomically(path, text));
  return text;
}

Status save_server_config_raw(const stdfs::path& folder, std::string_view raw) {
  // Checked before parsing, so oversized input costs no parsing work.
  if (raw.size() > kMaxConfigBytes) return err(too_large_text());
  auto parsed = json::json_value_from_str_keeping_integers(raw);
  if (!parsed.ok()) return err("Invalid JSON in serverconfig.json: " + parsed.error());
  // Valid JSON such as [] is refused, since the form's save could not set keys in it.
  if (!parsed->is_object()) return err("serverconfig.json must hold a JSON object");
  // The parsed value is written, not the caller's text, so spacing and key order may differ from
  // what was typed.
  return write_config(config_file(folder), *parsed);
}

}  // namespace hfm::server
