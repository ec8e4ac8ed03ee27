// install_app_update in the running application: the hand-over starts, the application
// answers and ends with code 0 through its event loop (the exit hook runs), and the new
// version starts the way the old one ran.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <future>

#include "services/self_update/handover_fixture.hpp"
#include "support/browser_core/browser_core.hpp"
#include "support/fake_release/fake_release.hpp"

namespace hfm::self_update::test {
namespace {

using hfm::testing::BrowserCore;
using hfm::testing::FakeReleaseSite;

// The asset name stays hfm-linux-x64.zip whatever `zip` is called. The path goes into the JSON as
// it is, so it must hold no quote or backslash.
std::string release_json(const fsys::path& zip) {
  return R"({"tag": "v1.3.0", "assets": [{"name": "hfm-linux-x64.zip", "file": ")" + zip.string() + R"("}]})";
}

// Both values are read from this site's server, so the list fits that one site and is built anew
// in each test.
hfm::testing::Headers site_env(FakeReleaseSite& site) {
  return {{"HFM_TEST_CA_FILE", site.server().ca_file()}, {"HFM_TEST_CONNECT_TO", site.server().connect_to()}};
}

// This build's executable without its debug information, as a release carries it (an
// update holds at most 150 MiB, which a sanitizer build with debug information exceeds).
const fsys::path& core_executable() {
  // Static like `exe`, so the directory lasts as long as the path into it. The strip runs on the
  // first call, and later tests of the same process share the file.
  static fs::test::TempDir dir;
  static const fsys::path exe = [] {
    const fsys::path out = dir.path() / "hollowfen-mod-manager";
    const std::string cmd =
        "strip --strip-debug -o '" + out.string() + "' '" HFM_BROWSER_CORE_EXECUTABLE_PATH "'";
    // A throw leaves `exe` uninitialised: the calling test fails, and the next call runs strip
    // again.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("strip failed");
    return out;
  }();
  return exe;
}

// The processes running `exe` (found by their /proc link), for a test that must end the
// application its update started.
std::vector<pid_t> processes_running(const fsys::path& exe) {
  std::vector<pid_t> found;
  std::error_code ec;
  // If /proc cannot be opened, the iterator starts at its end and the result is empty.
  for (const auto& e : fsys::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only names made of digits are processes: "1234" goes on, "self" and "meminfo" are skipped,
    // and std::stoi below gets nothing but digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    // A link that cannot be read, because the process has gone or belongs to another user, comes
    // back as an empty path and does not match. A process whose file was replaced has a link
    // ending in " (deleted)" and does not match either.
    if (fsys::read_symlink(e.path() / "exe", link_ec) == exe) found.push_back(std::stoi(name));
  }
  return found;
}

// The restarted application is not a child of the test, so waitpid cannot be used and its end is
// seen by its link vanishing from /proc. What still runs 15 seconds after SIGTERM is looked up
// again and killed.
void end_processes_running(const fsys::path& exe) {
  for (pid_t pid : processes_running(exe)) ::kill(pid, SIGTERM);
  if (!wait_until([&] { return processes_running(exe).empty(); }, std::chrono::seconds(15))) {
    for (pid_t pid : processes_running(exe)) ::kill(pid, SIGKILL);
  }
}

TEST(UpdateExit, TheApplicationAnswersEndsWithCodeZeroAndRestartsAsTheNewVersion) {
  fs::test::TempDir tmp;
  const fsys::path app = tmp.path() / "app";
  // The application runs from this copy, so the update replaces files under the temporary
  // directory and not the build's own executable.
  make_install_files(app, "1.2.4", core_executable());
  const fsys::path marker = tmp.path() / "started.txt";
  const fsys::path exit_hook = tmp.path() / "exit-hook";

  FakeReleaseSite site;
  site.publish(release_json(package_release(tmp.path(), "1.3.0")));
  auto env = site_env(site);
  env.insert(env.end(),
             {{"HFM_TEST_EXIT_HOOK_FILE", exit_hook.string()}, {"HFM_FAKE_APP_MARKER", marker.string()}});
  BrowserCore core({.root = tmp.path() / "home", .env = env, .executable = app / "hollowfen-mod-manager"});
  // The page learns that the hand-over started before the application goes.
  auto reply = core.post("install_app_update", R"({"expectedVersion": "1.3.0"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "null");
  // This is a raw wait status, so WIFEXITED comes before the code: after a death by signal
  // WEXITSTATUS means nothing.
  const int status = core.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  // Code 0 alone would not show that the exit went through the hook, so the text the hook leaves
  // is checked too.
  EXPECT_EQ(read_text(exit_hook), "exit hook ran\n");
  // The restart may come later than the exit seen above, so it is polled for. The text is compared
  // inside the wait because the file can exist before its line is written.
  ASSERT_TRUE(
      wait_until([&] { return fsys::exists(marker) && read_text(marker) == "started window 1.3.0\n"; }));
  EXPECT_EQ(read_text(app / "hollowfen-window.so"), "window 1.3.0");
}

TEST(UpdateExit, InTheBrowserModeTheNewVersionAnswersOnTheSameAddressAndSaysSo) {
  fs::test::TempDir tmp;
  const fsys::path app = tmp.path() / "app";
  make_install_files(app, "1.2.4", core_executable());
  FakeReleaseSite site;
  // The release's executable is this build's (it reports the project version).
  const std::string version(kCurrentVersion);
  // Unlike the test above, the package holds a real executable, since the restarted program has to
  // answer commands.
  site.publish(release_json(package_release(tmp.path(), version, core_executable())));
  BrowserCore core(
      {.root = tmp.path() / "home", .env = site_env(site), .executable = app / "hollowfen-mod-manager"});

  // The request names the version of the tag, v1.3.0, while the packaged executable reports
  // kCurrentVersion, which is what the check on the file compares with.
  auto reply = core.post("install_app_update", R"({"expectedVersion": "1.3.0"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  const int status = core.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  // Same port, same token: what the open page holds reaches the new version.
  EXPECT_TRUE(
      wait_until([&] { return core.post("get_game_status").status == 200; }, std::chrono::seconds(30)));
  EXPECT_EQ(exe_version(app / "hollowfen-mod-manager"), version);
  EXPECT_NE(core.later_output().find(core.origin() + "/#token=" + core.token()), std::string::npos)
      << core.later_output();
  end_processes_running(app / "hollowfen-mod-manager");
}

// The 65536 bytes go out in chunks of 16384, so four chunks with 400 ms between them keep the
// first install busy for more than a second, long enough for the second request to meet it.
TEST(UpdateExit, ASecondInstallWhileOneRunsIsRefused) {
  fs::test::TempDir tmp;
  FakeReleaseSite site;
  // A download that takes a while and never verifies.
  site.publish(
      R"({"tag": "v1.3.0", "sums": "wrong", "assets": [{"name": "hfm-linux-x64.zip", "digest": "none",
                   "text": ")" +
      std::string(64 * 1024, 'x') + R"(", "delivery": {"chunk_size": 16384, "interval_ms": 400}}]})");
  BrowserCore core({.root = tmp.path() / "home", .env = site_env(site)});
  const fsys::path base = tmp.path() / "home" / "XDG_DATA_HOME" / "com.hollowfen.modmanager";
  // The post returns only when the install has ended, so it needs a thread of its own while this
  // one sends the second request.
  auto first = std::async(std::launch::async, [&] { return core.post("install_app_update"); });
  // Without this wait the second request could arrive first, and the refusal would go to the wrong
  // one.
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    return fsys::exists(base, ec) && !fsys::is_empty(base, ec);
  })) << "the first install never began its download";
  auto second = core.post("install_app_update");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, R"("An application update is already being installed")");
  // get() also waits for the first answer, so the request below is not sent while the first
  // install is still downloading.
  EXPECT_EQ(first.get().body, R"("Update SHA-256 verification failed; aborting installation")");
  // Once the first has failed, the next one is taken again.
  EXPECT_EQ(core.post("install_app_update").body,
            R"("Update SHA-256 verification failed; aborting installation")");
}

TEST(UpdateExit, AnExecutableReplacedWhileItRunsIsUpdatedUnderItsOwnName) {
  fs::test::TempDir tmp;
  const fsys::path app = tmp.path() / "app";
  make_install_files(app, "1.2.4", core_executable());
  const fsys::path marker = tmp.path() / "started.txt";
  FakeReleaseSite site;
  site.publish(release_json(package_release(tmp.path(), "1.3.0")));
  auto env = site_env(site);
  env.emplace_back("HFM_FAKE_APP_MARKER", marker.string());
  BrowserCore core({.root = tmp.path() / "home", .env = env, .executable = app / "hollowfen-mod-manager"});
  // A reinstall while it runs: the running file is now " (deleted)" for the system.
  make_install_files(tmp.path() / "reinstall", "1.2.4", core_executable());
  // The rename swaps the directory entry while the process keeps its old file. Writing into the
  // running file in place would be refused by the system as busy.
  fsys::rename(tmp.path() / "reinstall" / "hollowfen-mod-manager", app / "hollowfen-mod-manager");

  auto reply = core.post("install_app_update", R"({"expectedVersion": "1.3.0"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  core.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(
      wait_until([&] { return fsys::exists(marker) && read_text(marker) == "started window 1.3.0\n"; }));
  EXPECT_EQ(exe_version(app / "hollowfen-mod-manager"), "1.3.0");
  // A target path taken straight from the /proc link would have put the new file under this name.
  EXPECT_FALSE(fsys::exists(app / "hollowfen-mod-manager (deleted)"));
}

// Gives the output with stderr merged in, then "exit N" straight after it, so one comparison
// covers text and code. The line break before "exit" is the command's own. If popen fails the
// result is empty.
std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    out += "exit " + std::to_string(WEXITSTATUS(::pclose(p)));
  }
  return out;
}

TEST(ReleaseVersion, TheExecutableReportsTheProjectVersionAndPackagingChecksIt) {
  EXPECT_EQ(run("'" HFM_BROWSER_CORE_EXECUTABLE_PATH "' --version"),
            "Hollowfen Mod Manager " HFM_PROJECT_VERSION "\nexit 0");
  fs::test::TempDir tmp;
  make_install_files(tmp.path() / "bin", "1.3.0");
  const std::string package = "bash '" HFM_SOURCE_DIR "/scripts/package.sh' '" +
                              (tmp.path() / "bin").string() + "' '" + (tmp.path() / "out").string() + "' ";
  EXPECT_EQ(run(package + "1.2.9"), "package.sh: " + (tmp.path() / "bin").string() +
                                        "/hollowfen-mod-manager reports \"Hollowfen Mod Manager 1.3.0\", not "
                                        "version 1.2.9\nexit 1");
  // Checked before the matching version is packaged, because that run writes the same path.
  EXPECT_FALSE(fsys::exists(tmp.path() / "out" / "hfm-linux-x64.zip"));
  EXPECT_EQ(run(package + "1.3.0"), (tmp.path() / "out" / "hfm-linux-x64.zip").string() + "\nexit 0");
}

}  // namespace
}  // namespace hfm::self_update::test
