// Starts the real executable under a private Xvfb with the embedded page and checks that
// a command sent from inside that page crosses the bridge and its answer comes back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/json/json.hpp"
#include "support/fake_game/fake_game.hpp"
#include "support/files.hpp"
#include "support/xvfb/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

using hfm::testing::read_file;

// Runs inside the page once it has loaded: the same channel the page's own transport uses.
constexpr const char* kScript = R"js(
(async () => {
  const call = (cmd, args = {}) =>
    window.webkit.messageHandlers.hfm.postMessage(JSON.stringify({ cmd, args }));
  let settings;
  try { settings = JSON.parse(await call('get_settings')); } catch (e) { settings = { error: String(e.message) }; }
  const rendered = () => document.getElementById('root')?.childElementCount ?? -1;
  for (let i = 0; i < 50 && rendered() <= 0; i++) await new Promise((r) => setTimeout(r, 100));
  await call('__test_report', { value: { settings, origin: location.origin, rendered: rendered() } });
})();
)js";

// The child runs kScript in its page. The script asks for the settings, waits up to 50 times 100
// ms for the page to render and sends __test_report, which arrives here as a file the parent polls
// for.
TEST(WindowApp, EmbeddedPageReachesTheCoreThroughTheBridge) {
  const fs::path exe = fs::path(HFM_BINARY_DIR) / "bin" / "hollowfen-mod-manager";
  ASSERT_TRUE(fs::exists(exe)) << exe;
  // The child is given no display of its own below, so the server has to be up before the fork.
  hfm::testing::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";

  const fs::path dir = fs::temp_directory_path() / ("hfm-window-app-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "probe.js";
  const fs::path report = dir / "report.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // script before the child starts.
  std::ofstream(script) << kScript;

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HFM_TEST_WINDOW_SCRIPT", script.c_str(), 1);
    setenv("HFM_TEST_REPORT_FILE", report.c_str(), 1);
    // The page's start-up requests (the update check) reach a closed loopback port.
    setenv("HFM_TEST_CONNECT_TO", "*:443=127.0.0.1:1", 1);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit keeps the child from running on as a second copy of the
    // test or flushing the buffers it copied from the parent.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The application is ended and reaped before anything is asserted, so a missing report does not
  // leave a window running, and the report is no longer being written when it is read. How it
  // exits is left to the test below.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  ASSERT_TRUE(fs::exists(report)) << "the page never reported back";
  auto value = hfm::json::json_value_from_str(read_file(report));
  ASSERT_TRUE(value.ok()) << value.error();
  const auto& v = value.value();
  EXPECT_EQ(*v["origin"].as_string(), "hfm://localhost");
  ASSERT_TRUE(v["settings"].is_object()) << hfm::json::to_compact(v);
  // A failed command also arrives as an object, {"error": ...}, so is_object() alone does not show
  // success; this key does.
  EXPECT_TRUE(v["settings"].find("githubRepo") != nullptr) << hfm::json::to_compact(v);
#ifdef HFM_REAL_PAGE
  // The script sends -1 without a root element and 0 for an empty one, so only a page that drew
  // something passes.
  EXPECT_GT(*v["rendered"].as_i64(), 0) << "the page rendered nothing";
#endif
  fs::remove_all(dir);
}

// Starts the dedicated server from inside the page, then reports its status.
constexpr const char* kStartServerScript = R"js(
(async () => {
  const call = (cmd, args = {}) =>
    window.webkit.messageHandlers.hfm.postMessage(JSON.stringify({ cmd, args }));
  let status;
  try { status = JSON.parse(await call('start_dedicated_server', { port: 42433, maxClients: 2 })); }
  catch (e) { status = { error: String(e.message) }; }
  await call('__test_report', { value: status });
})();
)js";

// A stop signal to the window ends it through the exit hook: the server it started is
// stopped and the application exits with code 0.
TEST(WindowApp, StopSignalsRunTheExitHookAndStopTheServer) {
  const fs::path exe = fs::path(HFM_BINARY_DIR) / "bin" / "hollowfen-mod-manager";
  ASSERT_TRUE(fs::exists(exe)) << exe;
  hfm::testing::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";

  // Each signal gets its own process and directory, as the application can end only once.
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path root = fs::temp_directory_path() /
                          ("hfm-window-exit-" + std::to_string(getpid()) + "-" + std::to_string(sig));
    // A report left by an earlier run with the same process id would end the polling at once.
    fs::remove_all(root);
    const auto fake = hfm::testing::install_fake_game(root / "game");
    const fs::path data = root / "HollowfenData";
    // Written before the fork, under what becomes XDG_CONFIG_HOME, so the application starts with
    // the fake game and data path already set.
    hfm::testing::write_file(
        root / "config/com.hollowfen.modmanager/settings.json",
        R"({"gameExePath": ")" + fake.game.string() + R"(", "dataPath": ")" + data.string() + R"("})");
    hfm::testing::write_file(root / "probe.js", kStartServerScript);
    const fs::path report = root / "report.json";
    const fs::path hook = root / "exit-hook";

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The home and XDG variables all lead into `root`, which keeps the user's own settings out
      // of the test. They are set after the fork, so the test process and the next round are
      // unaffected.
      setenv("HOME", root.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
      setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      setenv("HFM_TEST_WINDOW_SCRIPT", (root / "probe.js").c_str(), 1);
      setenv("HFM_TEST_REPORT_FILE", report.c_str(), 1);
      setenv("HFM_TEST_EXIT_HOOK_FILE", hook.c_str(), 1);
      setenv("HFM_TEST_CONNECT_TO", "*:443=127.0.0.1:1", 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Parsed here but asserted only after the child is reaped: a failed ASSERT returns at once and
    // would leave the window and its server running.
    auto status = hfm::json::json_value_from_str(read_file(report));
    kill(pid, sig);
    int wait_status = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t ended = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its id once it has ended, so `ended`
    // is still 0 only if the 30 seconds ran out.
    while ((ended = waitpid(pid, &wait_status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child is killed and reaped, but `ended` stays 0 so that the check below still reports
    // the timeout.
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
    }
    ASSERT_TRUE(status.ok()) << "the page never reported the server's status";
    ASSERT_TRUE(status.value()["pid"].is_integer()) << hfm::json::to_compact(status.value());
    // The server is the application's child and not the test's, so its id has to come from the
    // page's report, and waitpid cannot be used on it.
    const auto server = static_cast<pid_t>(*status.value()["pid"].as_i64());
    EXPECT_NE(ended, 0) << "the window did not end";
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << "wait status " << wait_status;
    EXPECT_EQ(read_file(hook), "exit hook ran\n");
    // Reaped by init once the application is gone.
    for (int i = 0; i < 100 && kill(server, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but is
    // not yet reaped still counts, hence the wait of up to 100 times 20 ms.
    EXPECT_NE(kill(server, 0), 0) << "the server outlived the application";
    // Keeps a surviving server from holding port 42433 in the next signal's round.
    if (kill(server, 0) == 0) kill(server, SIGKILL);
    fs::remove_all(root);
  }
}

}  // namespace
