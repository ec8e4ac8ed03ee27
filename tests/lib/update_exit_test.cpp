// install_app_update in the running application: the hand-over starts, the application
// ends with code 0 through its event loop (the exit hook runs), and the new version starts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "services/self_update/handover_fixture.hpp"
#include "support/browser_core/browser_core.hpp"
#include "support/fake_release/fake_release.hpp"

namespace hfm::self_update::test {
namespace {

TEST(UpdateExit, TheApplicationEndsWithCodeZeroAndRestartsAsTheNewVersion) {
  fs::test::TempDir tmp;
  const fsys::path app = tmp.path() / "app";
  fsys::create_directories(app);
  fsys::copy_file(HFM_BROWSER_CORE_EXECUTABLE_PATH, app / "hollowfen-mod-manager");
  write_text(app / "hollowfen-window.so", "window 1.2.5");
  const fsys::path marker = tmp.path() / "started.txt";
  const fsys::path exit_hook = tmp.path() / "exit-hook";

  hfm::testing::FakeReleaseSite site;
  site.publish(R"({"tag": "v1.3.0", "assets": [{"name": "hfm-linux-x64.zip", "file": ")" +
               package_release(tmp.path(), "1.3.0").string() + R"("}]})");
  hfm::testing::BrowserCore core({.root = tmp.path() / "home",
                                  .env = {{"HFM_TEST_CA_FILE", site.server().ca_file()},
                                          {"HFM_TEST_CONNECT_TO", site.server().connect_to()},
                                          {"HFM_TEST_EXIT_HOOK_FILE", exit_hook.string()},
                                          {"HFM_FAKE_APP_MARKER", marker.string()}},
                                  .executable = app / "hollowfen-mod-manager"});
  // The answer may or may not get out before the application ends; its end is what counts.
  auto reply = core.post("install_app_update", R"({"expectedVersion": "1.3.0"})");
  const int status = core.wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << ", reply " << reply.body;
  EXPECT_EQ(read_text(exit_hook), "exit hook ran\n");
  ASSERT_TRUE(
      wait_until([&] { return fsys::exists(marker) && read_text(marker) == "started window 1.3.0\n"; }));
  EXPECT_EQ(read_text(app / "hollowfen-window.so"), "window 1.3.0");
}

}  // namespace
}  // namespace hfm::self_update::test
