// Descriptor exhaustion in the browser mode. Runs in the plain build only: the sanitizer
// runtime needs descriptors of its own (it checks memory through a pipe), so under
// exhaustion its own checks report objects that are sound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/browser_core/browser_core.hpp"

using hfm::testing::BrowserCore;

// With fewer descriptors than clients: the process keeps serving once clients leave, and
// SIGTERM still ends it while every descriptor is taken.
TEST(BrowserModeDescriptors, RecoversFromExhaustionAndStillStops) {
  hfm::testing::BrowserCoreOptions options;
  options.max_open_files = 96;
  BrowserCore core(options);
  auto flood = [&] {
    std::vector<int> fds;
    for (int i = 0; i < 300; ++i) {
      // Non-blocking: once the backlog is full a blocking connect would wait for minutes.
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(core.port());
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fds.push_back(fd);
    }
    return fds;
  };
  std::vector<int> fds = flood();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : fds) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(core.post("detect_paths", "{}").status, 200);

  fds = flood();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int status = core.terminate();
  for (int fd : fds) close(fd);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
