#include <sys/stat.h>

#include <thread>

#include "foundation/fs/error_text.hpp"
#include "foundation/guards/guards.hpp"
#include "foundation/task/task.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/server/server.hpp"

namespace hfm::server {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kMaxCommandBytes = 2048;
constexpr std::size_t kReadBuffer = 8192;
// How long a console line may wait for room in a server's input.
constexpr auto kConsoleWait = std::chrono::milliseconds(1000);
constexpr auto kKillCheck = std::chrono::milliseconds(20);

// The reader of one output stream. It owns its pipe and shares the ring, the sink and
// the reader count, so nothing it touches goes away before it ends, whatever happens
// to the server's slot or the application meanwhile.
void read_stream(process::Fd pipe, bool is_error, std::shared_ptr<LogRing> ring,
                 std::shared_ptr<const LogSink> sink, std::shared_ptr<ReaderCount> readers) {
  LineSplitter splitter([&](std::string text) {
    ServerLogLine line{std::move(text), is_error};
    ring->push(line);
    if (sink && *sink) (*sink)(line);
  });
  auto buffer = std::make_unique<char[]>(kReadBuffer);
  for (;;) {
    auto n = pipe.read_some(buffer.get(), kReadBuffer);
    if (!n.ok()) break;  // an unfinished line is dropped
    if (*n == 0) {
      splitter.finish();
      break;
    }
    splitter.feed(std::string_view(buffer.get(), *n));
  }
  pipe.reset();
  std::lock_guard lock(readers->mu);
  --readers->running;
  readers->cv.notify_all();
}

bool start_reader(process::Fd pipe, bool is_error, const ServerManager& m,
                  const std::shared_ptr<const LogSink>& sink) {
  {
    std::lock_guard lock(m.readers->mu);
    ++m.readers->running;
  }
  // std::function wants a copyable body; the pipe travels in a shared box. The reader
  // cannot be stopped early: it ends with the server's stream.
  auto box = std::make_shared<process::Fd>(std::move(pipe));
  auto task = task::start_task(is_error ? "server stderr reader" : "server stdout reader",
                               [box, is_error, ring = m.log, sink, readers = m.readers](std::stop_token) {
                                 read_stream(std::move(*box), is_error, ring, sink, readers);
                               });
  if (!task.ok()) {
    std::lock_guard lock(m.readers->mu);
    --m.readers->running;
    return false;
  }
  task->detach();
  return true;
}

ServerStatus running_status(const RunningServer& s) {
  return {true, s.child->pid(), s.port, s.exe_path, s.data_path};
}

ServerStatus idle_status() { return {}; }

// Writes one console line within the deadline: true when it went whole.
Result<bool> write_console(Console& console, std::string_view line) {
  std::lock_guard lock(console.mu);
  return console.in.write_within(line, kConsoleWait);
}

// Under the slot lock: has run `run` ended? The slot is emptied once it has (or once
// another call noticed that first). A failing query counts as an end only when asked
// (after the kill: otherwise the stop would wait for what it cannot see).
bool gone(ServerManager& m, std::uint64_t run, bool failed_query_ends = false) {
  std::lock_guard lock(m.process_lock);
  if (!m.process || m.process->run != run) return true;
  auto r = m.process->child->try_wait();
  if (r.ok() ? !r->has_value() : !failed_query_ends) return false;
  m.process.reset();
  return true;
}

}  // namespace

Result<ServerStatus> start_server(ServerManager& m, std::shared_ptr<const LogSink> sink,
                                  const StartRequest& req) {
  if (req.port == 0) return err("Server port must be between 1 and 65535");
  if (req.max_players < 1 || req.max_players > kMaxPlayers) {
    return err("Max players must be between 1 and " + std::to_string(kMaxPlayers));
  }
  HFM_TRY(std::string exe, guards::validate_executable(req.exe_path, guards::server_executable_names()));
  std::error_code ec;
  stdfs::create_directories(req.data_dir, ec);
  if (ec) return err("Failed to create server data directory: " + fs::error_text(ec));

  std::lock_guard lock(m.process_lock);
  if (m.process && m.process->child->running()) return running_status(*m.process);
  m.log->clear();

  process::SpawnRequest spawn;
  spawn.program = exe;
  spawn.working_dir = stdfs::absolute(exe, ec).parent_path();
  spawn.args = {"--dataPath",   req.data_dir.string(),          "--port", std::to_string(req.port),
                "--maxclients", std::to_string(req.max_players)};
  if (stdfs::is_directory(req.mods_dir, ec)) {
    spawn.args.push_back("--addModPath");
    spawn.args.push_back(req.mods_dir.string());
  }
  spawn.stdin_mode = spawn.stdout_mode = spawn.stderr_mode = process::Stdio::pipe;
  // A start-up script's own children are stopped with it.
  spawn.group = process::Group::own;
  auto child = m.spawner->spawn(spawn);
  if (!child.ok()) return err("Failed to start HollowfenServer: " + child.error());

  RunningServer running;
  running.child = std::move(child).value();
  // A reader that cannot start leaves its pipe closed: the server then sees a broken
  // pipe on that stream rather than blocking on a full one.
  start_reader(std::move(running.child->stdout_pipe), false, m, sink);
  start_reader(std::move(running.child->stderr_pipe), true, m, sink);
  running.console = std::make_shared<Console>();
  running.console->in = std::move(running.child->stdin_pipe);
  running.run = ++m.runs;
  running.exe_path = req.exe_path;
  running.data_path = req.data_dir.string();
  running.port = req.port;
  m.process = std::move(running);
  return running_status(*m.process);
}

Result<ServerStatus> stop_server(ServerManager& m, StopTiming timing) {
  std::shared_ptr<Console> console;
  std::uint64_t run = 0;
  ServerStatus stopped;
  {
    std::lock_guard lock(m.process_lock);
    if (!m.process) return idle_status();
    console = m.process->console;
    run = m.process->run;
    stopped = {false, std::nullopt, m.process->port, m.process->exe_path, m.process->data_path};
  }
  if (console && console->in.valid()) (void)write_console(*console, "/stop\n");
  for (int i = 0; i < timing.checks; ++i) {
    if (gone(m, run)) return stopped;
    std::this_thread::sleep_for(timing.interval);
  }
  {
    std::lock_guard lock(m.process_lock);
    if (m.process && m.process->run == run) (void)m.process->child->kill();
  }
  for (auto waited = std::chrono::milliseconds(0); !gone(m, run, true); waited += kKillCheck) {
    if (waited >= timing.kill_wait) return err("Dedicated server did not stop");
    std::this_thread::sleep_for(kKillCheck);
  }
  return stopped;
}

ServerStatus server_status(ServerManager& m, std::optional<std::string> default_exe,
                           std::optional<std::string> default_data) {
  std::lock_guard lock(m.process_lock);
  if (m.process) {
    if (m.process->child->running()) return running_status(*m.process);
    m.process.reset();
  }
  ServerStatus s;
  s.exe_path = std::move(default_exe);
  s.data_path = std::move(default_data);
  return s;
}

std::vector<ServerLogLine> server_logs(const ServerManager& m) { return m.log->lines(); }

Status send_server_command(ServerManager& m, std::string_view command) {
  const std::string_view trimmed = unicode::trim(command);
  if (trimmed.empty()) return err("Server command cannot be empty");
  if (trimmed.size() > kMaxCommandBytes) return err("Server command exceeds maximum length");
  if (trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return err("Server command contains invalid control characters");
  }
  std::shared_ptr<Console> console;
  {
    std::lock_guard lock(m.process_lock);
    if (!m.process) return err("Dedicated server is not running");
    console = m.process->console;
  }
  if (!console || !console->in.valid()) return err("Server stdin is not available");
  std::string line(trimmed);
  line.push_back('\n');
  auto written = write_console(*console, line);
  if (!written.ok()) return err("Failed to send command to server: " + written.error());
  if (!*written) return err("Server is not reading its console");
  return {};
}

bool wait_for_readers(const ServerManager& m, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m.readers->mu);
  return m.readers->cv.wait_for(lock, timeout, [&] { return m.readers->running == 0; });
}

}  // namespace hfm::server
