#pragma once
// Runs the built executable in its browser mode as a child process and talks to it over
// loopback HTTP the way the page does: commands as POST /ipc/<command> with the bearer
// token, events from GET /events.
//
//   hfm::testing::BrowserCore core({.env = {{"HFM_TEST_CA_FILE", server.ca_file()}}});
//   auto reply = core.post("get_settings", "{}");   // reply.status, reply.headers, reply.body
//   auto events = core.events();
//   events->wait_for_event("download-progress", 10s);
//   int status = core.terminate();                   // SIGTERM; a waitpid status
//
// The child gets XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME as <root>/<variable
// name>, so a test can put files there before it starts. Failures to start throw
// std::runtime_error (a test cannot go on without the process).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace hfm::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct BrowserCoreOptions {
  // Folder of the XDG homes; empty: a fresh temporary folder, removed afterwards.
  std::filesystem::path root;
  // Set (or overridden) in the child's environment on top of this process's.
  Headers env;
  // How long to wait for the first stdout line, and for each HTTP answer.
  std::chrono::milliseconds start_timeout{30000};
  std::chrono::milliseconds reply_timeout{60000};
  // The executable to start; empty: the one of this build.
  std::filesystem::path executable{};
  // The child's descriptor limit; 0: inherited.
  unsigned long max_open_files = 0;
};

// A connected loopback socket, or -1. A zero timeout leaves reads blocking.
int connect_local(std::uint16_t port, std::chrono::milliseconds timeout);

// The body of a chunked reply (`body` after the head's blank line), or nullopt when
// malformed or incomplete.
std::optional<std::string> dechunk(std::string_view body);

struct HttpReply {
  int status = 0;       // 0: no answer (connection refused, closed or timed out)
  std::string headers;  // the header block, status line included, without the blank line
  std::string body;     // a chunked body decoded
  // The first header of that name (case-insensitive), its value trimmed.
  std::optional<std::string> header(std::string_view name) const;
};

struct SseEvent {
  std::string event;  // "message" when the frame names none
  std::string data;   // data lines joined by '\n'
};

// GET /events, read on a thread of its own.
class EventStream {
 public:
  EventStream(std::uint16_t port, const std::string& target);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Everything received so far, response head included.
  std::string text() const;
  // Waits until `needle` is in text(); false on timeout or when the stream ended first.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for a frame of `event` whose data contains `data_part`; its data, or nullopt.
  std::optional<std::string> wait_for_event(std::string_view event, std::chrono::milliseconds timeout,
                                            std::string_view data_part = {});
  // Every complete frame so far, in order; `event` empty: all of them.
  std::vector<SseEvent> events(std::string_view event = {}) const;

 private:
  int fd_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  std::thread reader_;
};

class BrowserCore {
 public:
  explicit BrowserCore(BrowserCoreOptions options = {});
  ~BrowserCore();  // SIGKILL if still running
  BrowserCore(const BrowserCore&) = delete;
  BrowserCore& operator=(const BrowserCore&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string origin() const;  // http://127.0.0.1:PORT
  pid_t pid() const { return pid_; }
  const std::filesystem::path& root() const { return root_; }
  std::pair<std::string, std::string> auth() const { return {"Authorization", "Bearer " + token_}; }

  // One request on a fresh connection, with only the headers given (and Host,
  // Content-Length, Connection: close).
  HttpReply request(std::string_view method, std::string_view target, const Headers& headers = {},
                    std::string_view body = {}) const;
  // POST /ipc/<command> with the token and a JSON body.
  HttpReply post(std::string_view command, std::string_view body_json = "{}",
                 const Headers& extra_headers = {}) const;
  // The event stream with the token; the caller waits for ": connected" if it needs it.
  std::unique_ptr<EventStream> events() const;

  // SIGTERM and wait; after `timeout` SIGKILL. The waitpid status, -1 if not running.
  int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Waits for the process to end by itself; after `timeout` SIGKILL. As terminate().
  int wait_for_exit(std::chrono::milliseconds timeout) { return wait_exit(timeout); }
  // What was written to the child's stdout after its first line, by it or by any
  // process that inherited that stream.
  std::string later_output() const;

 private:
  void start();
  int wait_exit(std::chrono::milliseconds timeout);

  BrowserCoreOptions options_;
  std::filesystem::path root_;
  bool own_root_ = false;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::atomic<bool> stop_drain_{false};
  mutable std::mutex output_mu_;
  std::string output_;
  std::thread drain_;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace hfm::testing
