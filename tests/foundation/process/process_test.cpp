/*
 * Starts real programs through system_spawner() and checks what the child is given (arguments,
 * environment, folder, descriptors, signals, process group) and how its pipes, wait and kill
 * behave afterwards. Where only the printed text matters, run_sh starts a shell with stdout piped,
 * drains it with read_all and then reaps it. Two tests need no child: edit_environment works on a
 * plain array, and write_within on a bare pipe. Some tests alter state of the whole test process,
 * such as its environment, current folder or handling of SIGPIPE.
 */
#include "foundation/process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace hfm::process {
namespace {

namespace stdfs = std::filesystem;

// Returns what was read so far on an error as well as at end of file. End of file comes only when
// every copy of the write end is closed, so this blocks while any process still holds one.
std::string read_all(const Fd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = fd.read_some(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Runs `script` under /bin/sh with stdout piped; returns what it printed.
std::string run_sh(const std::string& script, SpawnRequest req = {}) {
  req.program = "/bin/sh";
  // The final "sh" becomes $0, so the caller's own arguments, which follow it, start at $1 and
  // appear in "$@".
  req.args.insert(req.args.begin(), {"-c", script, "sh"});
  req.stdout_mode = Stdio::pipe;
  auto child = system_spawner().spawn(req);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  if (!child.ok()) return {};
  // Read before waiting: a child that prints more than the pipe holds would block on its write and
  // never exit.
  std::string out = read_all((*child)->stdout_pipe);
  EXPECT_TRUE((*child)->wait().ok());
  return out;
}

TEST(EditEnvironment, SetsReplacesAndUnsets) {
  const char* base[] = {"A=1", "B=2", "AB=3", "A=dup", nullptr};
  // A value of nullopt removes the name, while "" sets it to empty. Entries that are kept stay in
  // order and a set name moves to the end: A=9 drops both A=1 and A=dup and comes after AB=3.
  // Changes apply in turn, so setting B and then unsetting it leaves no B.
  struct Case {
    std::vector<EnvChange> changes;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"A=1", "B=2", "AB=3", "A=dup"}},
      // Every earlier copy goes, a name that only prefixes another is untouched.
      {{{"A", "9"}}, {"B=2", "AB=3", "A=9"}},
      {{{"C", ""}}, {"A=1", "B=2", "AB=3", "A=dup", "C="}},
      {{{"B", std::nullopt}}, {"A=1", "AB=3", "A=dup"}},
      {{{"B", "x"}, {"B", std::nullopt}}, {"A=1", "AB=3", "A=dup"}},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_environment(base, c.changes), c.want);
}

TEST(Spawn, WorkingFolderArgumentsAndEnvironment) {
  auto dir = stdfs::temp_directory_path() / ("hfm-proc-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  ::setenv("HFM_PROC_KEEP", "kept", 1);
  ::setenv("HFM_PROC_DROP", "gone", 1);
  SpawnRequest req;
  req.working_dir = dir;
  // A space, an empty text and a dollar sign would each come out changed if the arguments were
  // split or expanded by a shell on the way.
  req.args = {"two words", "", "$HOME"};
  req.env = {{"HFM_PROC_SET", "new"}, {"HFM_PROC_DROP", std::nullopt}};
  std::string out = run_sh(
      "pwd; printf '[%s]' \"$@\"; echo; echo \"$HFM_PROC_KEEP,$HFM_PROC_SET,${HFM_PROC_DROP-unset}\"", req);
  // printf repeats its format for each argument, giving one bracket pair apiece.
  // ${HFM_PROC_DROP-unset} prints "unset" only if the variable is absent, not if it is merely
  // empty.
  EXPECT_EQ(out, dir.string() + "\n[two words][][$HOME]\nkept,new,unset\n");
  stdfs::remove_all(dir);
}

TEST(Spawn, RelativeProgramIsResolvedBeforeTheFolderChange) {
  auto dir = stdfs::temp_directory_path() / ("hfm-proc-rel-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  auto old = stdfs::current_path();
  // From here "sh" names /bin/sh, while the child's folder is empty, so looking the name up there
  // would find nothing.
  stdfs::current_path("/bin");
  SpawnRequest req;
  req.program = "sh";
  req.args = {"-c", "echo ok"};
  req.working_dir = dir;
  req.stdout_mode = Stdio::pipe;
  auto child = system_spawner().spawn(req);
  // Put back before the assertion, which leaves the test on failure and would keep later tests in
  // /bin.
  stdfs::current_path(old);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(read_all((*child)->stdout_pipe), "ok\n");
  stdfs::remove_all(dir);
}

TEST(Spawn, ChildInheritsNoOtherDescriptorAndDefaultSignals) {
  ::signal(SIGPIPE, SIG_IGN);
  int plain = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // Descriptors 0 to 2 are open in the child as its standard streams and would be reported as
  // leaked.
  ASSERT_GE(plain, 3);
  ASSERT_GE(sock, 3);
  // The shell looks at its own descriptors, as `[` is built in. grep reads its own status, but
  // ignored and blocked signals pass through fork and exec, so it shows what the shell was started
  // with.
  std::string script = "for n in " + std::to_string(plain) + " " + std::to_string(sock) +
                       "; do [ -e /proc/self/fd/$n ] && echo leaked $n; done;"
                       " grep -E '^Sig(Ign|Blk)' /proc/self/status";
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // A blocked signal is inherited like an ignored one, so the spawner has to clear both. The mask
  // is restored as soon as the child is done.
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  std::string out = run_sh(script);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(out.find("leaked"), std::string::npos) << out;
  // The masks of the standard signals (1..31; the C library may keep its own above).
  auto mask = [&](const std::string& key) {
    auto at = out.find(key + ":\t");
    // Skips the key, the colon and the tab, then reads 16 hex digits. A missing line gives all
    // ones, so the checks below fail instead of passing on a zero.
    return at == std::string::npos ? ~0ULL : std::stoull(out.substr(at + key.size() + 2, 16), nullptr, 16);
  };
  // Signal n is bit n - 1: SIGPIPE, number 13, would show as 0x1000.
  EXPECT_EQ(mask("SigIgn") & 0x7fffffffULL, 0U) << out;
  EXPECT_EQ(mask("SigBlk") & 0x7fffffffULL, 0U) << out;
  ::close(plain);
  ::close(sock);
}

TEST(Spawn, NullStreamsAndPipes) {
  SpawnRequest req;
  req.stdin_mode = Stdio::null;
  req.stderr_mode = Stdio::pipe;
  req.program = "/bin/sh";
  // cat ends at once only because its input is /dev/null. readlink inherits the same stdin and
  // names it.
  req.args = {"-c", "cat; echo err >&2; readlink /proc/self/fd/0 >&2"};
  auto child = system_spawner().spawn(req);
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE((*child)->stdin_pipe.valid());
  EXPECT_EQ(read_all((*child)->stderr_pipe), "err\n/dev/null\n");
  EXPECT_TRUE((*child)->wait()->success());
}

TEST(Spawn, WritingToAnExitedChildIsAnError) {
  // Otherwise the write below would raise SIGPIPE and end the test process instead of returning an
  // error.
  ignore_sigpipe();
  SpawnRequest req;
  req.program = "/bin/true";
  req.stdin_mode = Stdio::pipe;
  auto child = system_spawner().spawn(req);
  ASSERT_TRUE(child.ok());
  // Once the child has been reaped its read end is closed. Before that, the few bytes could still
  // fit into the pipe and the write would succeed.
  ASSERT_TRUE((*child)->wait().ok());
  Status s = (*child)->stdin_pipe.write_all("/stop\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Broken pipe");
}

TEST(Spawn, TryWaitKillAndWait) {
  SpawnRequest req;
  req.program = "/bin/sleep";
  req.args = {"30"};
  auto child = system_spawner().spawn(req);
  ASSERT_TRUE(child.ok());
  auto running = (*child)->try_wait();
  ASSERT_TRUE(running.ok());
  // An ok result without a value means the child is still running.
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE((*child)->kill().ok());
  auto st = (*child)->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, SIGKILL);
  // A child ended by a signal has no exit code, so only one of the two fields is set.
  EXPECT_FALSE(st->code);
  // Reaped: both calls answer from what was recorded.
  EXPECT_TRUE((*child)->kill().ok());
  EXPECT_EQ((*(*child)->try_wait())->signal, SIGKILL);
}

TEST(Spawn, ExitCodeAndMissingProgram) {
  SpawnRequest req;
  req.program = "/bin/sh";
  req.args = {"-c", "exit 7"};
  auto child = system_spawner().spawn(req);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ((*child)->wait()->code, 7);

  req.program = "/nonexistent/hfm-program";
  auto missing = system_spawner().spawn(req);
  ASSERT_FALSE(missing.ok());
  // The failure to run the program comes back from spawn itself, not as an exit code of a child.
  EXPECT_EQ(missing.error(), "No such file or directory");

  req.program = "/bin/sh";
  req.working_dir = "/nonexistent/hfm-folder";
  EXPECT_FALSE(system_spawner().spawn(req).ok());
}

TEST(Spawn, DetachedChildHasItsOwnSessionAndIsReaped) {
  SpawnRequest req;
  req.program = "/bin/sh";
  // The sleep keeps the child alive until getsid has been asked about it.
  req.args = {"-c", "sleep 0.3; exit 3"};
  req.stdout_mode = Stdio::pipe;  // ignored: a detached child gets /dev/null
  req.detached = true;
  auto child = system_spawner().spawn(req);
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE((*child)->stdout_pipe.valid());
  auto pid = static_cast<pid_t>((*child)->pid());
  // The leader of a session has its own pid as session id.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ((*child)->wait()->code, 3);
  EXPECT_EQ((*(*child)->try_wait())->code, 3);
}

}  // namespace
}  // namespace hfm::process

namespace hfm::process {
namespace {

// Signal 0 delivers nothing and only checks that the process exists. A process that has ended but
// is not yet reaped still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Spawn, GroupsAndSessions) {
  // A session leader also leads its process group, so own_session expects both to be true.
  struct Case {
    Group group;
    bool own_group, own_session;
  } cases[] = {
      {Group::shared, false, false},
      {Group::own, true, false},
      {Group::own_session, true, true},
  };
  for (const Case& c : cases) {
    SpawnRequest req;
    req.program = "/bin/sleep";
    req.args = {"30"};
    req.group = c.group;
    auto child = system_spawner().spawn(req);
    ASSERT_TRUE(child.ok());
    const auto pid = static_cast<pid_t>((*child)->pid());
    EXPECT_EQ(::getpgid(pid) == pid, c.own_group) << static_cast<int>(c.group);
    EXPECT_EQ(::getsid(pid) == pid, c.own_session) << static_cast<int>(c.group);
    ASSERT_TRUE((*child)->kill().ok());
    (void)(*child)->wait();
  }
}

TEST(Spawn, KillReachesWhatTheChildStartedInItsGroup) {
  SpawnRequest req;
  req.program = "/bin/sh";
  // The shell starts a grandchild and waits for it, as a start-up script does.
  req.args = {"-c", "sleep 30 & echo $!; wait"};
  req.stdout_mode = Stdio::pipe;
  req.group = Group::own;
  auto child = system_spawner().spawn(req);
  ASSERT_TRUE(child.ok());
  std::string line;
  char c = 0;
  // Reads byte by byte up to the newline. Waiting for end of file would take the full 30 seconds,
  // because the sleeping grandchild holds the write end too.
  for (auto n = (*child)->stdout_pipe.read_some(&c, 1); n.ok() && *n == 1 && c != '\n';
       n = (*child)->stdout_pipe.read_some(&c, 1))
    line += c;
  const pid_t grandchild = std::stoi(line);
  ASSERT_TRUE(alive(grandchild));
  ASSERT_TRUE((*child)->kill().ok());
  (void)(*child)->wait();
  // Killed, then reaped by init: gone within a moment.
  for (int i = 0; i < 200 && alive(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(grandchild));
}

TEST(Spawn, NulInsideAnyTextIsRefused) {
  auto with = [](auto edit) {
    SpawnRequest req;
    req.program = "/bin/true";
    edit(req);
    return req;
  };
  // The explicit lengths keep the text after the NUL, which a plain literal would lose. The
  // system's calls take C strings, so without a refusal "/bin/tr\0ue" would be run as /bin/tr.
  struct Case {
    SpawnRequest req;
    const char* want;
  } cases[] = {
      {with([](SpawnRequest& r) { r.program = std::string("/bin/tr\0ue", 10); }),
       "path contains a NUL character"},
      {with([](SpawnRequest& r) { r.working_dir = std::string("/\0tmp", 5); }),
       "path contains a NUL character"},
      {with([](SpawnRequest& r) {
         r.args = {"a", std::string("b\0c", 3)};
       }),
       "argument contains a NUL character"},
      {with([](SpawnRequest& r) {
         r.env = {{"X", std::string("1\0", 2)}};
       }),
       "environment variable contains a NUL character"},
  };
  for (const Case& c : cases) {
    auto got = system_spawner().spawn(c.req);
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(Fd, WriteWithinGivesUpOnAReaderThatReadsNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd r(fds[0]), w(fds[1]);
  // Linux writes up to 4096 bytes to a pipe in one piece, so a line of 2049 goes in whole or not
  // at all.
  const std::string line(2049, 'x');
  int written = 0;
  Result<bool> last = true;
  for (; written < 1000; ++written) {
    last = w.write_within(line, std::chrono::milliseconds(20));
    // An error and a time-out are told apart: false means there was no room in time. Leaving here
    // skips the increment, so `written` counts only the lines that went in.
    if (!last.ok() || !*last) break;
  }
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_FALSE(*last);
  EXPECT_GT(written, 0);
  // What went in are whole lines: nothing of the refused one.
  std::string all;
  char buf[65536];
  // The write end is still open, so a blocking read on the emptied pipe would never return.
  ASSERT_EQ(::fcntl(r.get(), F_SETFL, O_NONBLOCK), 0);
  for (ssize_t n; (n = ::read(r.get(), buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(written) * line.size());
  // Once read, there is room again.
  EXPECT_TRUE(*w.write_within(line, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace hfm::process
