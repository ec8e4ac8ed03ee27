#pragma once
// The dedicated server: finding its executable, starting it on the user's data folder,
// its console output (a 400-line ring and one event per line), console commands,
// stopping it, and its serverconfig.json.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"
#include "foundation/process/process.hpp"

namespace hfm::server {

struct ServerLogLine {
  std::string line;
  bool is_error = false;  // from standard error

  bool operator==(const ServerLogLine&) const = default;
};

inline auto json_record(json::Tag<ServerLogLine>) {
  using json::field;
  return json::record<ServerLogLine>("ServerLogLine", field("line", &ServerLogLine::line),
                                     field("isError", &ServerLogLine::is_error));
}

inline constexpr std::uint16_t kDefaultPort = 42420;
inline constexpr std::uint32_t kMaxPlayers = 512;

struct ServerStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> exe_path;
  std::optional<std::string> data_path;

  bool operator==(const ServerStatus&) const = default;
};

inline auto json_record(json::Tag<ServerStatus>) {
  using json::field;
  using S = ServerStatus;
  return json::record<S>("ServerStatus", field("running", &S::running), field("pid", &S::pid),
                         field("port", &S::port), field("exePath", &S::exe_path),
                         field("dataPath", &S::data_path));
}

// The form's six keys of serverconfig.json; all six are required from the page.
struct ServerConfigSummary {
  std::string server_name = "Hollowfen Server";
  std::uint16_t port = kDefaultPort;
  std::uint32_t max_clients = 16;
  std::string password;  // empty: none
  bool allow_pvp = true;
  std::uint32_t whitelist_mode = 0;

  bool operator==(const ServerConfigSummary&) const = default;
};

inline auto json_record(json::Tag<ServerConfigSummary>) {
  using json::field;
  using C = ServerConfigSummary;
  return json::record<C>("ServerConfigSummary", field("serverName", &C::server_name), field("port", &C::port),
                         field("maxClients", &C::max_clients), field("password", &C::password),
                         field("allowPvp", &C::allow_pvp), field("whitelistMode", &C::whitelist_mode));
}

// ---------------------------------------------------------------- the console log

inline constexpr std::size_t kLogCapacity = 400;
inline constexpr std::size_t kMaxLineBytes = 4096;

// The last 400 lines, oldest first; room for all of them is taken at once.
class LogRing {
 public:
  LogRing();
  void push(ServerLogLine line);
  std::vector<ServerLogLine> lines() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<ServerLogLine> slots_;
  std::size_t head_ = 0;  // oldest
  std::size_t count_ = 0;
};

// Receives every captured line after it is in the ring (the page's server-log event).
using LogSink = std::function<void(const ServerLogLine&)>;

// Cuts a byte stream into console lines: LF ends a line, a CR before it is dropped,
// at most 4,096 bytes are kept ("... [truncated]" marks a longer one), invalid UTF-8
// becomes U+FFFD. Bytes may arrive in chunks of any size.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes);
  // The end of the stream: an unfinished line is handed on as it stands.
  void finish();

 private:
  void emit(bool at_lf);
  std::function<void(std::string)> on_line_;
  std::string kept_;
  std::size_t seen_ = 0;  // bytes of the current line, kept or not
};

// ---------------------------------------------------------------- the process slot

// The server's standard input. Writes take its own lock, never the slot's, and have a
// deadline: a server that does not read its console holds up no other command.
struct Console {
  std::mutex mu;
  process::Fd in;
};

struct RunningServer {
  std::unique_ptr<process::Child> child;  // its output pipes belong to the readers
  std::shared_ptr<Console> console;
  std::uint64_t run = 0;  // which start this is, so that a stop empties only its own
  std::string exe_path;
  std::string data_path;
  std::uint16_t port = kDefaultPort;
};

// Counts the output readers still running, so a caller can wait for the last line.
struct ReaderCount {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
};

struct ServerManager {
  std::shared_ptr<LogRing> log = std::make_shared<LogRing>();
  std::mutex process_lock;
  std::optional<RunningServer> process;
  std::uint64_t runs = 0;  // starts so far
  std::shared_ptr<ReaderCount> readers = std::make_shared<ReaderCount>();
  // Replaceable by tests; outlives the manager.
  const process::Spawner* spawner = &process::system_spawner();
};

// ---------------------------------------------------------------- operations

// The server's own data folder: <dataPath>/HFM_Server.
std::filesystem::path server_folder(const std::filesystem::path& data_dir);

// The first existing file (links followed) named HollowfenServer or HollowfenServer.exe
// in: the game executable's folder, <roaming>/Hollowfen, then each program folder.
std::optional<std::string> find_server_executable(const std::optional<std::string>& game_exe_path,
                                                  const std::optional<std::filesystem::path>& roaming,
                                                  const std::vector<std::filesystem::path>& program_folders);
// The same over the desktop's folders.
std::optional<std::string> find_server_executable(const std::optional<std::string>& game_exe_path);

struct StartRequest {
  std::string exe_path;
  std::filesystem::path data_dir;  // the server's own: <dataPath>/HFM_Server
  std::filesystem::path mods_dir;  // <dataPath>/Mods, passed only when it exists
  std::uint16_t port = 0;
  std::uint32_t max_players = 0;
};

// Starts the server unless one runs (then its status, the log untouched).
// "Server port must be between 1 and 65535", "Max players must be between 1 and 512",
// the executable guard's messages, "Failed to create server data directory: {}",
// "Failed to start HollowfenServer: {}".
Result<ServerStatus> start_server(ServerManager& manager, std::shared_ptr<const LogSink> sink,
                                  const StartRequest& request);

struct StopTiming {
  int checks = 20;
  std::chrono::milliseconds interval{150};
  // After the kill: how long the process may take to go ("Dedicated server did not stop").
  std::chrono::milliseconds kill_wait{5000};
};
// Asks the server to stop ("/stop"), gives it `checks` looks `interval` apart, then
// kills its process group. It stays in the slot (running, and refusing a second start)
// until it is gone. Not running: the idle status.
Result<ServerStatus> stop_server(ServerManager& manager, StopTiming timing = {});

// The running server's status, else the idle one with the given defaults.
ServerStatus server_status(ServerManager& manager, std::optional<std::string> default_exe,
                           std::optional<std::string> default_data);

std::vector<ServerLogLine> server_logs(const ServerManager& manager);

// "Server command cannot be empty", "Server command exceeds maximum length",
// "Server command contains invalid control characters", "Dedicated server is not
// running", "Server stdin is not available", "Failed to send command to server: {}",
// "Server is not reading its console" (its input stayed full for a second).
Status send_server_command(ServerManager& manager, std::string_view command);

// Waits until every output reader has handed on its last line; false on timeout.
bool wait_for_readers(const ServerManager& manager, std::chrono::milliseconds timeout);

// The commands' flows over the configuration folder (settings, data folder, executable).
Result<ServerStatus> start_dedicated_server(ServerManager& manager, const std::filesystem::path& config_dir,
                                            std::shared_ptr<const LogSink> sink, std::uint16_t port,
                                            std::uint32_t max_players);
Result<ServerStatus> get_server_status(ServerManager& manager, const std::filesystem::path& config_dir);

// ---------------------------------------------------------------- serverconfig.json

struct GenconfigTiming {
  std::chrono::milliseconds deadline{15000};
  std::chrono::milliseconds interval{100};
};

// Runs "<exe> --dataPath <folder> --genconfig" unless serverconfig.json is complete
// (a non-empty "Roles" array) or there is no valid executable.
Status ensure_server_config(const std::filesystem::path& folder, const std::optional<std::string>& exe,
                            const process::Spawner& spawner, GenconfigTiming timing = {});

Result<ServerConfigSummary> read_server_config(const std::filesystem::path& folder);
Status save_server_config(const std::filesystem::path& folder, const ServerConfigSummary& summary,
                          const std::optional<std::string>& exe, const process::Spawner& spawner);
Result<std::string> read_server_config_raw(const std::filesystem::path& folder,
                                           const std::optional<std::string>& exe,
                                           const process::Spawner& spawner);
Status save_server_config_raw(const std::filesystem::path& folder, std::string_view raw);

// The commands' flows: the data folder and executable from the configuration folder.
Result<ServerConfigSummary> get_server_config(const std::filesystem::path& config_dir);
Status save_server_config_cmd(const std::filesystem::path& config_dir, const ServerConfigSummary& summary,
                              const process::Spawner& spawner);
Result<std::string> get_server_config_raw(const std::filesystem::path& config_dir,
                                          const process::Spawner& spawner);
Result<ServerConfigSummary> save_server_config_raw_cmd(const std::filesystem::path& config_dir,
                                                       std::string_view raw);

}  // namespace hfm::server
