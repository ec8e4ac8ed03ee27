/*
 * Checks how the dispatcher runs the commands of a table: sync ones one after another on a thread
 * other than the caller's, async ones side by side, and failures as answers with ok false. Each
 * test fills its table first, then builds a Dispatcher over it and a fresh application state.
 * Answers arrive through a callback, which the call helper turns into a future to wait on.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"

namespace hfm::shell {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<commands::AppHandle> make_handle() {
  return std::make_shared<commands::AppHandle>(
      std::shared_ptr<commands::AppState>(commands::new_app_state()));
}

struct Answer {
  bool ok;
  std::string json;
};

// The promise is shared because the callback may run after this function has returned; the copy in
// the lambda keeps it alive until then.
std::future<Answer> call(Dispatcher& d, std::string name, std::string args = "{}") {
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  d.invoke(std::move(name), std::move(args), [p](bool ok, std::string json) {
    p->set_value({ok, std::move(json)});
  });
  return f;
}

TEST(Dispatcher, UnknownNamesAreRejectedByName) {
  auto t = std::make_shared<commands::CommandTable>();
  t->add_sync("get_settings", [](commands::Call&) -> Status { return {}; });
  Dispatcher d(t, make_handle());
  // Names must match exactly: these differ by a capital, a trailing space and a missing last
  // letter, and the error repeats each as it was sent.
  for (const char* name : {"Get_settings", "get_settings ", "get_setting"}) {
    Answer a = call(d, name).get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, std::string("Command ") + name + " not found");
  }
}

// Each call waits until both have started: with any queueing between async calls,
// neither would ever see the other.
TEST(Dispatcher, AsyncCallsRunAtTheSameTime) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  auto t = std::make_shared<commands::CommandTable>();
  t->add_async("download_mods_batch", [&](commands::Call&) -> Result<bool> {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    // Waiting releases the mutex, so the second call can enter and count itself. Were calls
    // queued, the first would give up after 5 s and answer false, so the test fails rather than
    // hangs.
    return cv.wait_for(lock, 5s, [&] { return started >= 2; });
  });
  Dispatcher d(t, make_handle());
  auto a = call(d, "download_mods_batch");
  auto b = call(d, "download_mods_batch");
  EXPECT_EQ(a.get().json, "true");
  EXPECT_EQ(b.get().json, "true");
}

TEST(Dispatcher, SyncCallsAreAnsweredInDeliveryOrderOffTheCallersThread) {
  auto t = std::make_shared<commands::CommandTable>();
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  t->add_sync("step", [&](commands::Call& c) -> Result<int> {
    if (running.fetch_add(1) != 0) overlapped = true;
    if (std::this_thread::get_id() == caller) on_caller = true;
    HFM_TRY(int n, c.arg<int>("n"));
    // Sleeps 0, 1 or 2 ms by turns: call 2 takes 2 ms and call 3 none, so calls run side by side
    // could overlap or answer out of order.
    std::this_thread::sleep_for(std::chrono::milliseconds(n % 3));
    running.fetch_sub(1);
    return n;
  });
  Dispatcher d(t, make_handle());
  std::mutex mu;
  std::vector<int> order;
  std::promise<void> done;
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) {
    d.invoke("step", "{\"n\":" + std::to_string(i) + "}", [&, i](bool, std::string) {
      std::lock_guard lock(mu);
      order.push_back(i);
      if (order.size() == kCalls) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_caller);
}

TEST(Dispatcher, AsyncAnswerMayFollowLaterSyncAnswers) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto t = std::make_shared<commands::CommandTable>();
  t->add_async("slow", [released](commands::Call&) -> Status {
    released.wait();
    return {};
  });
  t->add_sync("quick", [](commands::Call&) -> Result<std::string> { return std::string("q"); });
  Dispatcher d(t, make_handle());
  auto slow = call(d, "slow");
  EXPECT_EQ(call(d, "quick").get().json, "\"q\"");
  // A zero wait just asks whether the slow call is still open. The release must come before get(),
  // which would otherwise block for good.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow.get().json, "null");
}

TEST(Dispatcher, RawBytesPayloadFailsTheFirstKey) {
  auto t = std::make_shared<commands::CommandTable>();
  // A bytes payload has no keys to look up, so this first arg() fails and its error becomes the
  // answer.
  t->add_sync("echo", [](commands::Call& c) -> Result<std::string> { return c.arg<std::string>("url"); });
  Dispatcher d(t, make_handle());
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  d.invoke_bytes("echo", [p](bool ok, std::string json) { p->set_value({ok, std::move(json)}); });
  Answer a = f.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(
      a.json,
      "invalid args `url` for command `echo`: command echo expected a value for key url but the IPC call "
      "used a bytes payload");
}

}  // namespace
}  // namespace hfm::shell
