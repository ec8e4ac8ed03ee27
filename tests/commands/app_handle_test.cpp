#include "commands/app_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace hfm::commands {
namespace {

using namespace std::chrono_literals;

// A shell destroys its event sink right after detach(): an event already on its way must
// have finished by then, and none may reach the sink afterwards.
TEST(AppHandle, DetachWaitsForAnEventOnItsWay) {
  AppHandle handle{std::shared_ptr<AppState>(new_app_state())};
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> in_sink{false};
  std::atomic<int> delivered{0};
  handle.attach(
      [&](std::string_view, std::string) {
        in_sink = true;
        if (delivered++ == 0) {
          entered.set_value();
          released.wait();
        }
        in_sink = false;
      },
      [](int) {});
  std::thread emitter([&] { handle.emit("server-log", "{}"); });
  entered.get_future().wait();
  auto detached = std::async(std::launch::async, [&] { handle.detach(); });
  EXPECT_EQ(detached.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  detached.get();
  EXPECT_FALSE(in_sink);
  emitter.join();
  handle.emit("server-log", "{}");
  EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace hfm::commands
