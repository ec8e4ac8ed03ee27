/*
 * Starts, commands and stops a dedicated server and checks its status, its log and what becomes of
 * its processes. The first tests run a fake server as a real process: reader threads pass its
 * output to a sink, and the tests wait there for a known line before they go on. The later tests
 * swap the spawner for scripted children, to reach failures and timings that a real process cannot
 * give on demand. The manager has one slot for a running server, and most checks turn on when that
 * slot is filled and emptied.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "services/server/server.hpp"
#include "support/fake_game/fake_game.hpp"
#include "support/files.hpp"
#include "support/test_dir.hpp"

namespace hfm::server {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

using hfm::testing::read_file;

// Collects what the readers hand on.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ServerLogLine> lines;

  // The sink keeps a bare pointer to this object and is called from the reader threads, so the
  // object must stay alive until the readers have ended.
  std::shared_ptr<const LogSink> sink() {
    return std::make_shared<const LogSink>([this](const ServerLogLine& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
      cv.notify_all();
    });
  }
  // Searches everything received so far, so a line that arrived before the call counts too. For
  // the same reason it cannot tell a second line with the same text from the first.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] {
      for (const auto& l : lines)
        if (l.line == text) return true;
      return false;
    });
  }
};

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, writing to a server that has exited would end the test process by signal
    // instead of returning the "Broken pipe" error that one test expects.
    process::ignore_sigpipe();
    root_ = hfm::testing::fresh_test_dir("hfm-server-");
    fake_ = testing::install_fake_game(root_ / "game");
    // Neither the data folder nor the Mods folder exists yet; tests rely on both facts.
    request_ = {fake_.server.string(), root_ / "data/HFM_Server", root_ / "data/Mods", 42421, 8};
  }
  // The order matters. The stop ends the server and so its output, which lets the readers finish,
  // and they have to finish before events_ is destroyed because the sink writes into it. The
  // folder goes last, once nothing should be using it.
  void TearDown() override {
    (void)stop_server(manager_, {2, 10ms});
    wait_for_readers(manager_, 5s);
    ::unsetenv("HFM_FAKE_SERVER_IGNORE_STOP");
    stdfs::remove_all(root_);
  }

  stdfs::path root_;
  testing::FakeGameInstall fake_;
  StartRequest request_;
  ServerManager manager_;
  Events events_;
};

TEST_F(Server, RefusalsBeforeAnythingStarts) {
  struct Case {
    std::uint16_t port;
    std::uint32_t players;
    std::string exe;
    std::string want;
  } cases[] = {
      {0, 8, request_.exe_path, "Server port must be between 1 and 65535"},
      {1, 0, request_.exe_path, "Max players must be between 1 and 512"},
      {1, 513, request_.exe_path, "Max players must be between 1 and 512"},
      {1, 512, fake_.game.string(), "Executable 'hollowfen' is not an expected Hollowfen binary"},
  };
  for (const Case& c : cases) {
    StartRequest r = request_;
    r.port = c.port;
    r.max_players = c.players;
    r.exe_path = c.exe;
    auto got = start_server(manager_, events_.sink(), r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
  // The refusals come before any change on disk: the data folder was not even created.
  EXPECT_FALSE(stdfs::exists(request_.data_dir));
}

TEST_F(Server, StartConsoleAndStop) {
  auto started = start_server(manager_, events_.sink(), request_);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->port, 42421);
  EXPECT_EQ(started->exe_path, request_.exe_path);
  EXPECT_EQ(started->data_path, request_.data_dir.string());
  ASSERT_TRUE(events_.wait_for("Fake server listening on port 42421"));
  ASSERT_TRUE(events_.wait_for("fake server stderr ready"));
  // Its folder, the arguments in order (no Mods folder: no --addModPath), piped streams.
  const std::string run = read_file(request_.data_dir / "server-run.txt");
  const std::string want = "cwd=" + (root_ / "game").string() +
                           "\narg=--dataPath\narg=" + request_.data_dir.string() +
                           "\narg=--port\narg=42421\narg=--maxclients\narg=8\nfd0=pipe:";
  // Only the beginning is compared, because the text after "pipe:" is a number that differs from
  // run to run.
  EXPECT_EQ(run.substr(0, want.size()), want);
  EXPECT_EQ(run.find("--addModPath"), std::string::npos);

  // The spaces around the command are trimmed before it is sent. The answer comes back on the
  // error stream, which is why the line looked for carries the error flag.
  ASSERT_TRUE(send_server_command(manager_, "  /err oops  ").ok());
  ASSERT_TRUE(events_.wait_for("oops"));
  {
    // The two streams interleave as they arrive: look for the line, not at the end.
    std::lock_guard lock(events_.mu);
    EXPECT_NE(std::find(events_.lines.begin(), events_.lines.end(), ServerLogLine{"oops", true}),
              events_.lines.end());
  }
  ASSERT_TRUE(send_server_command(manager_, "/lines 450").ok());
  ASSERT_TRUE(events_.wait_for("line 450"));
  auto ring = server_logs(manager_);
  ASSERT_EQ(ring.size(), 400u);
  EXPECT_EQ(ring.back().line, "line 450");

  // A second start returns the running server's status and leaves the log alone.
  StartRequest other = request_;
  // The differing port shows that the second request is ignored: the status still reports 42421
  // and the first pid, and the full log shows that it was not cleared.
  other.port = 5000;
  auto again = start_server(manager_, events_.sink(), other);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->pid, started->pid);
  EXPECT_EQ(again->port, 42421);
  EXPECT_EQ(server_logs(manager_).size(), 400u);

  auto stopped = stop_server(manager_);
  ASSERT_TRUE(stopped.ok());
  // After a stop the status has no pid but keeps the port and paths of the server that ran.
  EXPECT_EQ(*stopped,
            (ServerStatus{false, std::nullopt, 42421, request_.exe_path, request_.data_dir.string()}));
  // The process may be gone while its last output still sits in the pipe; only when the readers
  // are done is "Stopping" sure to be the last line.
  ASSERT_TRUE(wait_for_readers(manager_, 5s));
  EXPECT_EQ(server_logs(manager_).back().line, "Stopping");
  // Its lines stay readable after it ended.
  EXPECT_EQ(send_server_command(manager_, "/lines 1").error(), "Dedicated server is not running");
}

TEST_F(Server, ModsFolderIsAddedWhenItExists) {
  stdfs::create_directories(request_.mods_dir);
  ASSERT_TRUE(start_server(manager_, events_.sink(), request_).ok());
  ASSERT_TRUE(events_.wait_for("fake server stderr ready"));
  EXPECT_NE(read_file(request_.data_dir / "server-run.txt")
                .find("arg=--addModPath\narg=" + request_.mods_dir.string()),
            std::string::npos);
}

TEST_F(Server, StopWhenIdleAndKillAfterTheChecks) {
  // Stopping with an empty slot is no error and returns the default status.
  auto idle = stop_server(manager_);
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(*idle, ServerStatus{});
  EXPECT_EQ(idle->port, 42420);

  ::setenv("HFM_FAKE_SERVER_IGNORE_STOP", "1", 1);
  ASSERT_TRUE(start_server(manager_, events_.sink(), request_).ok());
  ASSERT_TRUE(events_.wait_for("fake server stderr ready"));
  const auto before = std::chrono::steady_clock::now();
  // Twenty looks 10 ms apart have at least nineteen pauses between them, hence the lower bound of
  // 190 ms.
  auto stopped = stop_server(manager_, {20, 10ms});
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped->running);
  EXPECT_GE(took, 190ms);  // all twenty looks were taken before the kill
  ASSERT_TRUE(wait_for_readers(manager_, 5s));
  // The manager logs a command with "> " before it. A server that ignores the stop prints nothing
  // after that, so this echo stays last.
  EXPECT_EQ(server_logs(manager_).back().line, "> /stop");
}

TEST_F(Server, CommandChecksAndAnExitedServer) {
  struct Case {
    std::string command;
    std::string want;
  } cases[] = {
      {"   ", "Server command cannot be empty"},
      {std::string(2049, 'a'), "Server command exceeds maximum length"},
      {"a\nb", "Server command contains invalid control characters"},
      {"a\rb", "Server command contains invalid control characters"},
      {std::string("a\0b", 3), "Server command contains invalid control characters"},
      {"list", "Dedicated server is not running"},
  };
  for (const Case& c : cases) EXPECT_EQ(send_server_command(manager_, c.command).error(), c.want);

  ASSERT_TRUE(start_server(manager_, events_.sink(), request_).ok());
  ASSERT_TRUE(events_.wait_for("fake server stderr ready"));
  // 2,050 characters as given but 2,048 once trimmed, so the limit applies to the trimmed command.
  ASSERT_TRUE(send_server_command(manager_, " " + std::string(2048, 'c') + " ").ok());
  ASSERT_TRUE(events_.wait_for("> " + std::string(2048, 'c')));
  ASSERT_TRUE(send_server_command(manager_, "/cr-exit").ok());
  ASSERT_TRUE(events_.wait_for("last\r"));  // a CR before the end stays
  ASSERT_TRUE(wait_for_readers(manager_, 5s));
  // Not yet noticed as ended: the write itself fails.
  Status s = send_server_command(manager_, "/lines 1");
  // The server's output can end shortly before its input pipe is closed, and a write in between
  // still succeeds. Trying again for up to a second (50 times 20 ms) waits for the real failure.
  for (int i = 0; i < 50 && s.ok(); ++i) {
    std::this_thread::sleep_for(20ms);
    s = send_server_command(manager_, "/lines 1");
  }
  EXPECT_EQ(s.error(), "Failed to send command to server: Broken pipe");
  // The status notices the exit and empties the slot.
  EXPECT_EQ(server_status(manager_, "exe", "data"),
            (ServerStatus{false, std::nullopt, 42420, "exe", "data"}));
}

// Runs `body` on a thread of its own; false when it has not returned within `bound`
// (the thread is then left behind: the fault under test holds it).
template <class F>
bool returns_within(std::chrono::seconds bound, F body) {
  // Shared with the thread, so that a body which returns after the bound still has a promise to
  // fulfil.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::thread([done, body = std::move(body)]() mutable {
    body();
    done->set_value();
  }).detach();
  return future.wait_for(bound) == std::future_status::ready;
}

TEST_F(Server, AServerThatDoesNotReadItsConsoleHoldsNothingUp) {
  auto started = start_server(manager_, events_.sink(), request_);
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(send_server_command(manager_, "/deaf").ok());
  ASSERT_TRUE(events_.wait_for("deaf"));
  const std::string command(2048, 'c');
  Status last;
  ASSERT_TRUE(returns_within(60s, [&] {
    // 200 commands of 2,048 bytes come to 409,600, far more than the 65,536 a Linux pipe holds by
    // default. The loop ends at the first refusal; a send that blocked instead would run into the
    // 60 seconds.
    for (int i = 0; i < 200 && last.ok(); ++i) last = send_server_command(manager_, command);
  }));
  EXPECT_EQ(last.error(), "Server is not reading its console");
  // A refused command does not count as the end of the server; it stays in the slot.
  EXPECT_TRUE(server_status(manager_, {}, {}).running);

  // The stop's "/stop" finds no room either: the server is killed all the same.
  Result<ServerStatus> stopped = err("not run");
  ASSERT_TRUE(returns_within(60s, [&] { stopped = stop_server(manager_, {3, 10ms}); }));
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_FALSE(stopped->running);
  EXPECT_FALSE(testing::process_alive(static_cast<pid_t>(*started->pid)));
}

TEST_F(Server, TheStopReachesWhatAStartScriptRan) {
  const stdfs::path script = root_ / "wrapped/HollowfenServer";
  // The shell runs the server as a child and does not replace itself with it, so the pid the
  // manager knows is the shell's. Killing that pid alone would leave the real server running. The
  // script is named HollowfenServer because a start checks the executable's name.
  hfm::testing::write_file(script, "#!/bin/sh\n\"" + fake_.server.string() + "\" \"$@\"\n");
  stdfs::permissions(script, stdfs::perms::owner_all);
  request_.exe_path = script.string();
  ASSERT_TRUE(start_server(manager_, events_.sink(), request_).ok());
  ASSERT_TRUE(events_.wait_for("fake server stderr ready"));
  const pid_t real = testing::fake_server_pid(request_.data_dir);
  ASSERT_GT(real, 0);
  // Deaf, it does not end at the end of its input either.
  ASSERT_TRUE(send_server_command(manager_, "/deaf").ok());
  ASSERT_TRUE(events_.wait_for("deaf"));
  ASSERT_TRUE(stop_server(manager_, {2, 10ms}).ok());
  // The server is not this process's own child, so the test cannot wait for its exit and has to
  // look again, for up to five seconds.
  for (int i = 0; i < 250 && testing::process_alive(real); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(testing::process_alive(real));
}

TEST(FindServerExecutable, FoldersAndNames) {
  const stdfs::path root = stdfs::temp_directory_path() / ("hfm-find-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root / "game/HollowfenServer");  // a folder does not count
  stdfs::create_directories(root / "roaming/Hollowfen");
  stdfs::create_directories(root / "opt");
  std::ofstream(root / "roaming/Hollowfen/HollowfenServer.exe") << "x";
  std::ofstream(root / "opt/HollowfenServer") << "x";
  const std::string game = (root / "game/Hollowfen").string();
  // The game's own folder has only a directory of the right name, so the search moves on to the
  // roaming folder, which comes before the extra folders. Once a real file is placed beside the
  // game, further down, that one wins.
  EXPECT_EQ(find_server_executable(game, root / "roaming", {root / "opt"}),
            (root / "roaming/Hollowfen/HollowfenServer.exe").string());
  EXPECT_EQ(find_server_executable(game, std::nullopt, {root / "opt"}),
            (root / "opt/HollowfenServer").string());
  std::ofstream(root / "game/HollowfenServer.exe") << "x";
  EXPECT_EQ(find_server_executable(game, root / "roaming", {}), (root / "game/HollowfenServer.exe").string());
  // A bare name has no folder to search beside, and no other places are given.
  EXPECT_EQ(find_server_executable("Hollowfen", std::nullopt, {}), std::nullopt);
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace hfm::server

namespace hfm::server {
namespace {

// Stands in for the system: spawning fails, or the child's exit query does.
struct FakeChild final : process::Child {
  explicit FakeChild(bool& killed) : killed(killed) {}
  bool& killed;  // outlives the child, which the code under test drops
  std::uint32_t pid() const override { return 4242; }
  Result<std::optional<process::ExitStatus>> try_wait() override { return err("query refused"); }
  Result<process::ExitStatus> wait() override { return process::ExitStatus{}; }
  Status kill() override {
    killed = true;
    return {};
  }
};
struct FakeSpawner final : process::Spawner {
  bool fail = false;
  // Mutable because spawn is const, yet each child needs a writable flag that is still there after
  // the child is destroyed.
  mutable bool killed = false;
  Result<std::unique_ptr<process::Child>> spawn(const process::SpawnRequest&) const override {
    if (fail) return err("no such thing");
    return std::unique_ptr<process::Child>(std::make_unique<FakeChild>(killed));
  }
};

TEST(ServerWithFakeSpawner, SpawnAndQueryFailures) {
  const stdfs::path root = stdfs::temp_directory_path() / ("hfm-fakespawn-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const auto fake = testing::install_fake_game(root / "game");
  FakeSpawner spawner;
  ServerManager manager;
  // The manager holds a plain pointer, so the spawner is declared first and outlives it.
  manager.spawner = &spawner;
  manager.log->push({"kept", false});

  spawner.fail = true;
  auto started = start_server(manager, nullptr, {fake.server.string(), root / "data", root / "Mods", 1, 1});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to start HollowfenServer: no such thing");
  // A failed spawn must leave the slot empty, or later calls would find a server that never
  // existed.
  EXPECT_FALSE(manager.process);
  EXPECT_EQ(ensure_server_config(root / "cfg", fake.server.string(), spawner).error(),
            "Failed to generate serverconfig.json: no such thing");

  // A child whose exit cannot be asked about is ended.
  spawner.fail = false;
  Status s = ensure_server_config(root / "cfg", fake.server.string(), spawner);
  EXPECT_EQ(s.error(), "Failed waiting for server config generator: query refused");
  EXPECT_TRUE(spawner.killed);
  stdfs::remove_all(root);
}

// A server whose end the test decides; it counts the exit queries.
struct Scripted {
  std::mutex mu;
  std::condition_variable cv;
  int queries = 0;
  bool exited = false;
  bool killed = false;
  int spawned = 0;
};
struct ScriptedChild final : process::Child {
  explicit ScriptedChild(std::shared_ptr<Scripted> s) : s(std::move(s)) {}
  std::shared_ptr<Scripted> s;
  std::uint32_t pid() const override { return 777; }
  Result<std::optional<process::ExitStatus>> try_wait() override {
    std::lock_guard lock(s->mu);
    ++s->queries;
    s->cv.notify_all();
    return s->exited ? std::optional(process::ExitStatus{0, {}}) : std::nullopt;
  }
  Result<process::ExitStatus> wait() override { return process::ExitStatus{}; }
  Status kill() override {
    std::lock_guard lock(s->mu);
    // A killed child also counts as exited, so the next exit query reports its end.
    s->killed = s->exited = true;
    return {};
  }
};
struct ScriptedSpawner final : process::Spawner {
  std::shared_ptr<Scripted> s = std::make_shared<Scripted>();
  Result<std::unique_ptr<process::Child>> spawn(const process::SpawnRequest&) const override {
    std::lock_guard lock(s->mu);
    ++s->spawned;
    return std::unique_ptr<process::Child>(std::make_unique<ScriptedChild>(s));
  }
};

TEST(ServerWithFakeSpawner, AStoppingServerStaysInTheSlotUntilItIsGone) {
  const stdfs::path root = hfm::testing::fresh_test_dir("hfm-stopslot-");
  const auto fake = testing::install_fake_game(root / "game");
  const StartRequest req{fake.server.string(), root / "data", root / "Mods", 1, 1};
  for (const bool exits_by_itself : {true, false}) {
    ScriptedSpawner spawner;
    ServerManager manager;
    manager.spawner = &spawner;
    ASSERT_TRUE(start_server(manager, nullptr, req).ok());
    std::promise<Result<ServerStatus>> result;
    auto future = result.get_future();
    std::thread stopper([&] {
      // With 100,000 looks of 1 ms the stop would wait well over a minute before killing, so in
      // that round the child ends because the test says so. With 40 looks and a child that never
      // exits, the kill has to come.
      result.set_value(stop_server(manager, {exits_by_itself ? 100000 : 40, std::chrono::milliseconds(1)}));
    });
    {
      // The stop is looking: the server still counts as running and a start finds it.
      std::unique_lock lock(spawner.s->mu);
      // Three queries show that the stop is already in its waiting loop. The lock is released
      // right after, since the calls below may query the child, which takes the same mutex.
      spawner.s->cv.wait(lock, [&] { return spawner.s->queries >= 3; });
    }
    // This has to return while the stop is still waiting, so the stop cannot hold the manager
    // locked for its whole duration.
    EXPECT_TRUE(server_status(manager, {}, {}).running);
    EXPECT_EQ(start_server(manager, nullptr, req)->pid, 777u);
    if (exits_by_itself) {
      std::lock_guard lock(spawner.s->mu);
      spawner.s->exited = true;
    }
    auto stopped = future.get();
    stopper.join();
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(stopped->running);
    EXPECT_EQ(spawner.s->killed, !exits_by_itself);
    // Every scripted child reports pid 777, so the pid alone would not reveal a second server; the
    // count does.
    EXPECT_EQ(spawner.s->spawned, 1);
    EXPECT_FALSE(manager.process);
  }
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace hfm::server
