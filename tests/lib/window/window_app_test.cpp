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
#include "support/xvfb/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

TEST(WindowApp, EmbeddedPageReachesTheCoreThroughTheBridge) {
  const fs::path exe = fs::path(HFM_BINARY_DIR) / "bin" / "hollowfen-mod-manager";
  ASSERT_TRUE(fs::exists(exe)) << exe;
  hfm::testing::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";

  const fs::path dir = fs::temp_directory_path() / ("hfm-window-app-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "probe.js";
  const fs::path report = dir / "report.json";
  std::ofstream(script) << kScript;

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HFM_TEST_WINDOW_SCRIPT", script.c_str(), 1);
    setenv("HFM_TEST_REPORT_FILE", report.c_str(), 1);
    // The page's start-up requests (the update check) reach a closed loopback port.
    setenv("HFM_TEST_CONNECT_TO", "*:443=127.0.0.1:1", 1);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  ASSERT_TRUE(fs::exists(report)) << "the page never reported back";
  auto value = hfm::json::json_value_from_str(read_file(report));
  ASSERT_TRUE(value.ok()) << value.error();
  const auto& v = value.value();
  EXPECT_EQ(*v["origin"].as_string(), "hfm://localhost");
  ASSERT_TRUE(v["settings"].is_object()) << hfm::json::to_compact(v);
  EXPECT_TRUE(v["settings"].find("githubRepo") != nullptr) << hfm::json::to_compact(v);
#ifdef HFM_REAL_PAGE
  EXPECT_GT(*v["rendered"].as_i64(), 0) << "the page rendered nothing";
#endif
  fs::remove_all(dir);
}

}  // namespace
