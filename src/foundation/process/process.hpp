#pragma once
// Child processes: start with a working folder, piped or silenced standard streams and
// an edited copy of our environment; ask whether they ended, wait, kill. A child gets
// exactly the descriptors asked for (0, 1, 2), never our sockets or other files, and
// starts with default signal handling whatever we ignore or block.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/core/result.hpp"

namespace hfm::process {

// An owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

  // Writes every byte, retrying after interruptions; the error is the system's text
  // ("Broken pipe" once the reader has gone).
  Status write_all(std::string_view bytes) const;
  // Writes without ever blocking for longer than `timeout`: true once every byte went,
  // false when the reader took none of them in time. The descriptor is left
  // non-blocking. At most PIPE_BUF bytes go into a pipe whole or not at all, so a line
  // that short is never cut by a timeout.
  Result<bool> write_within(std::string_view bytes, std::chrono::milliseconds timeout) const;
  // Reads up to `size` bytes: the count (0 at the end), or the system's text.
  Result<std::size_t> read_some(char* buffer, std::size_t size) const;

 private:
  int fd_ = -1;
};

enum class Stdio {
  inherit,  // the child shares ours
  null,     // connected to /dev/null
  pipe,     // a pipe whose other end the Child holds
};

struct EnvChange {
  std::string name;
  std::optional<std::string> value;  // nothing removes the variable
};

enum class Group {
  shared,       // ours: a signal to our group (Ctrl-C in the terminal) reaches it too
  own,          // a group of its own, so that kill() reaches what the child started
  own_session,  // a session of its own: it outlives our terminal and our group
};

struct SpawnRequest {
  std::filesystem::path program;  // started as given, never searched in PATH
  std::vector<std::string> args;  // after argv[0], which is the program path
  std::optional<std::filesystem::path> working_dir;
  std::vector<EnvChange> env;  // applied in order to a copy of our environment
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  Group group = Group::shared;
  // A session of its own, all streams on /dev/null (but see keep_output), reaped by a
  // thread of ours: for a process that outlives us (nothing waits for it; the Child only
  // reports its pid).
  bool detached = false;
  // A detached process that writes to our stdout and stderr (its stdin stays /dev/null).
  bool keep_output = false;
};

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
};

class Child {
 public:
  virtual ~Child() = default;
  virtual std::uint32_t pid() const = 0;
  // Asks without waiting: the exit status once the process has ended, else nothing.
  virtual Result<std::optional<ExitStatus>> try_wait() = 0;
  // True until try_wait reports an end; a failed query counts as ended.
  bool running() {
    auto r = try_wait();
    return r.ok() && !r->has_value();
  }
  virtual Result<ExitStatus> wait() = 0;
  // Ends the process (SIGKILL), and every process of its group when it leads one. A
  // process already reaped is left alone.
  virtual Status kill() = 0;

  // The parent's ends of the pipes asked for; the caller may move them out.
  Fd stdin_pipe;
  Fd stdout_pipe;
  Fd stderr_pipe;
};

// Starts processes. The system one is the default; tests hand a fake of their own to
// the code under test.
class Spawner {
 public:
  virtual ~Spawner() = default;
  // The started child, or the system's error text (for example "No such file or
  // directory"). A NUL inside the program, the folder, an argument or a variable is
  // refused: the system would silently cut the text there.
  virtual Result<std::unique_ptr<Child>> spawn(const SpawnRequest& request) const = 0;
};

const Spawner& system_spawner();

// `base` (a NULL-ended list of NAME=value, as environ) with `changes` applied in order:
// a set replaces every earlier entry of that name, an unset removes them.
std::vector<std::string> edit_environment(const char* const* base, const std::vector<EnvChange>& changes);

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the
// process. Idempotent; call at start-up before any child is started.
void ignore_sigpipe();

}  // namespace hfm::process
