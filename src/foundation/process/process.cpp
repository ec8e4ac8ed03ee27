/*
 * Starts children through posix_spawn and hands back a Child that can be polled, waited for or
 * killed. The spawner turns a request into file actions, attributes, argv and envp, all of which
 * must stay alive until posix_spawn returns. An attached child is reaped by its owner's calls, or
 * by a background thread if dropped while running. A detached child is reaped by a thread started
 * right after the spawn, which shares the result with the Child under a lock.
 */
#include "foundation/process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace hfm::process {

namespace {

std::string error_text(int code) { return std::strerror(code); }

// Sets one of the two fields: exit(3) gives code 3 and no signal, while death by SIGKILL gives
// signal 9 and no code, so success() is false.
ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

// A pipe whose two ends are close-on-exec and above the standard descriptors, so that
// the dup2 onto 0/1/2 in the child always makes a fresh, inheritable copy.
Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(error_text(errno));
  Fd r(fds[0]), w(fds[1]);
  for (Fd* end : {&r, &w}) {
    // pipe2 hands out the lowest free numbers, so it can return 0, 1 or 2 when one of ours is
    // closed. Such an end is duplicated to 3 or above, and the assignment below closes the low
    // one.
    if (end->get() > 2) continue;
    int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return err(error_text(errno));
    *end = Fd(moved);
  }
  read_end = std::move(r);
  write_end = std::move(w);
  return {};
}

// Waits for a child nobody else waits for, so that it never stays a zombie.
void reap_in_background(pid_t pid) {
  // The pid is captured by value because the child object is being destroyed when this starts.
  std::thread([pid] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// A child can be reaped only once, so the first successful wait stores the status and later calls
// answer from it. reaped_ and status_ have no lock: calls from several threads need one outside.
class SystemChild final : public Child {
 public:
  SystemChild(pid_t pid, bool leads_group) : pid_(pid), leads_group_(leads_group) {}
  ~SystemChild() override {
    // running() goes through try_wait, which reaps a child that has already ended, so a thread is
    // started only for one still alive. The child itself is not killed.
    if (!reaped_ && running()) reap_in_background(pid_);
  }

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  Result<std::optional<ExitStatus>> try_wait() override {
    if (reaped_) return std::optional<ExitStatus>(status_);
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r < 0) return err(error_text(errno));
    // With WNOHANG, 0 means that the child exists but has not ended yet.
    if (r == 0) return std::optional<ExitStatus>();
    reaped_ = true;
    status_ = decode(raw);
    return std::optional<ExitStatus>(status_);
  }

  Result<ExitStatus> wait() override {
    if (reaped_) return status_;
    int raw = 0;
    for (;;) {
      if (::waitpid(pid_, &raw, 0) >= 0) break;
      if (errno != EINTR) return err(error_text(errno));
    }
    reaped_ = true;
    status_ = decode(raw);
    return status_;
  }

  Status kill() override {
    // Once reaped the pid may belong to someone else.
    if (reaped_) return {};
    // A negative pid addresses the whole group: for a leader with pid 1234, -1234 reaches its
    // descendants in that group too. ESRCH counts as success, as there is nothing left to kill.
    if (::kill(leads_group_ ? -pid_ : pid_, SIGKILL) != 0 && errno != ESRCH) return err(error_text(errno));
    return {};
  }

 private:
  pid_t pid_;
  bool leads_group_;
  bool reaped_ = false;
  ExitStatus status_;
};

// A detached child is reaped by a thread of ours; this view reads what it found.
class DetachedChild final : public Child {
 public:
  // Owned jointly by the reaping thread and the DetachedChild, so either may finish first. status
  // stays empty until the thread has reaped the process.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ExitStatus> status;
  };

  DetachedChild(pid_t pid, std::shared_ptr<Shared> shared) : pid_(pid), shared_(std::move(shared)) {}

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  Result<std::optional<ExitStatus>> try_wait() override {
    std::lock_guard lock(shared_->mu);
    return shared_->status;
  }
  Result<ExitStatus> wait() override {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait(lock, [&] { return shared_->status.has_value(); });
    return *shared_->status;
  }
  Status kill() override {
    std::lock_guard lock(shared_->mu);
    if (shared_->status) return {};
    // A detached child is started in its own session, which makes its pid the group id as well.
    if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return err(error_text(errno));
    return {};
  }

 private:
  pid_t pid_;
  std::shared_ptr<Shared> shared_;
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The texts reach posix_spawn as C strings, which end at the first NUL, so this runs before
// anything is built from the request.
Status check_no_nul(const SpawnRequest& request) {
  if (has_nul(request.program.native()) || (request.working_dir && has_nul(request.working_dir->native())))
    return err("path contains a NUL character");
  for (const std::string& a : request.args)
    if (has_nul(a)) return err("argument contains a NUL character");
  for (const EnvChange& e : request.env)
    if (has_nul(e.name) || (e.value && has_nul(*e.value)))
      return err("environment variable contains a NUL character");
  return {};
}

class SystemSpawner final : public Spawner {
 public:
  Result<std::unique_ptr<Child>> spawn(const SpawnRequest& request) const override {
    HFM_TRY_STATUS(check_no_nul(request));
    std::error_code ec;
    // Made absolute first: the child changes folder before it runs the program.
    std::filesystem::path program = std::filesystem::absolute(request.program, ec);
    if (ec) return err(ec.message());

    Stdio modes[3] = {request.stdin_mode, request.stdout_mode, request.stderr_mode};
    // Detaching overrides the requested modes, Stdio::pipe included, so a detached child never has
    // pipes for the parent to hold.
    if (request.detached) {
      modes[0] = Stdio::null;
      modes[1] = modes[2] = request.keep_output ? Stdio::inherit : Stdio::null;
    }

    SpawnSetup setup;
    // child_ends close when this function returns. Our copy of a write end must go, or reading the
    // child's output would never reach the end.
    Fd parent_ends[3], child_ends[3];
    // File actions run in the child in the order they are added. The dup2 calls must precede the
    // closing of everything from 3 up, which takes the original pipe ends with it.
    for (int i = 0; i < 3; ++i) {
      if (modes[i] == Stdio::pipe) {
        Fd r, w;
        HFM_TRY_STATUS(make_pipe(r, w));
        // The child reads from stream 0 and writes to 1 and 2, so the parent keeps the write end
        // for stdin and the read end for the others.
        parent_ends[i] = i == 0 ? std::move(w) : std::move(r);
        child_ends[i] = i == 0 ? std::move(r) : std::move(w);
        posix_spawn_file_actions_adddup2(&setup.actions, child_ends[i].get(), i);
      } else if (modes[i] == Stdio::null) {
        posix_spawn_file_actions_addopen(&setup.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
      }
    }
    // Everything above the three streams is closed in the child, whether or not it
    // was opened close-on-exec (sockets of other libraries, descriptors made by a
    // concurrent thread between its open and its fcntl).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (request.working_dir)
      posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir->c_str());

    // Signals we ignore (SIGPIPE) or block stay so across exec unless reset here.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    const Group group = request.detached ? Group::own_session : request.group;
    if (group == Group::own_session) {
      flags |= POSIX_SPAWN_SETSID;
    } else if (group == Group::own) {
      flags |= POSIX_SPAWN_SETPGROUP;
      // Group 0 means a new group whose id is the child's own pid, which kill() relies on when it
      // negates the pid.
      posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    // The mask, default signals and group stored above take effect only through these flags.
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<std::string> env = edit_environment(environ, request.env);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    // envp points into the strings of env, so env must not change from here until the spawn. argv
    // below depends on argv0 and args in the same way.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string argv0 = program.string();
    std::vector<std::string> args = request.args;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(argv0.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::shared_ptr<DetachedChild::Shared> shared;
    if (request.detached) shared = std::make_shared<DetachedChild::Shared>();

    pid_t pid = 0;
    // posix_spawn returns the error code itself, so rc is turned into text and not errno.
    int rc = posix_spawn(&pid, argv0.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return err(error_text(rc));

    if (request.detached) {
      // The thread holds its own reference to shared, so dropping the Child does not end the
      // reaping.
      std::thread([pid, shared] {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        // Taken only after waitpid has returned, so try_wait and kill are not held up while the
        // process runs.
        std::lock_guard lock(shared->mu);
        shared->status = decode(raw);
        shared->cv.notify_all();
      }).detach();
      return std::unique_ptr<Child>(std::make_unique<DetachedChild>(pid, shared));
    }
    // Group::shared is the one case where the child leads no group; there kill() must signal the
    // single pid, since no group bears its number.
    auto child = std::make_unique<SystemChild>(pid, group != Group::shared);
    child->stdin_pipe = std::move(parent_ends[0]);
    child->stdout_pipe = std::move(parent_ends[1]);
    child->stderr_pipe = std::move(parent_ends[2]);
    return std::unique_ptr<Child>(std::move(child));
  }
};

}  // namespace

const Spawner& system_spawner() {
  static const SystemSpawner spawner;
  return spawner;
}

}  // namespace hfm::process
