// Drives the real window under a private Xvfb: a page served by the window's own scheme
// calls commands through the bridge, receives an event sent from a worker thread, and
// tries to leave the application's origin.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/assets.hpp"
#include "lib/window/window.hpp"
#include "support/xvfb/xvfb.hpp"

namespace {

using hfm::shell::Reply;
using hfm::window::PageFile;
using hfm::window::PageSource;

using hfm::testing::Xvfb;

constexpr const char* kIndex =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\">"
    "<script type=\"module\" crossorigin src=\"/assets/probe.js\"></script></head><body></body></html>";

// Each step reports through the test-only command, so the test sees what the page saw.
constexpr const char* kProbe = R"js(
const call = (cmd, args = {}) =>
  window.webkit.messageHandlers.hfm.postMessage(JSON.stringify({ cmd, args }));
const report = (step, data) => call('__test_report', { step, data });
const outcome = async (promise) => {
  try { return { ok: await promise }; } catch (e) { return { error: String(e && e.message !== undefined ? e.message : e) }; }
};
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
window.__hfmDispatchEvent = async (name, payload) => {
  await report('event', { name, payload: JSON.parse(payload) });
  // Each attempt, if let through, would replace this document and stop the steps.
  for (const target of ['hfm://elsewhere/index.html', 'https://127.0.0.1:9/', 'file:///etc/hostname']) {
    location.assign(target);
    await pause(300);
  }
  await report('after-navigation', { href: location.href });
};
(async () => {
  await report('settings', JSON.parse(await call('get_settings')));
  await report('rejected', await outcome(call('fail_please')));
  await report('message-box', await outcome(call('plugin:dialog|message', { message: 'hi' })));
  const missing = await fetch('/assets/missing.js');
  const index = await fetch('/index.html');
  await report('fetch', { missing: missing.status, csp: index.headers.get('content-security-policy') });
  await report('listening', {});
})().catch((e) => report('page-error', { message: String(e) }));
)js";

// Stands in for the core: answers like it, records every report, emits like a worker.
class FakeCore final : public hfm::shell::CommandSink {
 public:
  void invoke(std::string command, std::string args_json, Reply reply) override {
    if (command == "get_settings") {
      // Answered from another thread, as the core's asynchronous commands are.
      std::thread([reply] { reply(true, R"({"theme":"dark","launchArgs":"-x \"quoted\""})"); }).detach();
    } else if (command == "__test_report") {
      record(args_json);
      reply(true, "null");
    } else {
      reply(false, "Command " + command + " not found");
    }
  }

  void record(const std::string& args_json) {
    const std::string step = step_of(args_json);
    {
      std::lock_guard lock(mutex_);
      reports_[step] = args_json;
    }
    if (step == "listening") {
      std::thread([this] {
        events_->emit("server-log", R"({"line":"say \"hi\" </script> ');alert(1);//"})");
      }).detach();
    }
    if (step == "after-navigation" || step == "page-error") hfm::window::quit_window(0);
  }

  std::string report(const std::string& step) {
    std::lock_guard lock(mutex_);
    auto it = reports_.find(step);
    return it == reports_.end() ? "<no report>" : it->second;
  }

  hfm::shell::EventSink* events_ = nullptr;

 private:
  static std::string step_of(const std::string& json) {
    const std::string key = R"("step":")";
    const auto at = json.find(key);
    if (at == std::string::npos) return "";
    const auto from = at + key.size();
    return json.substr(from, json.find('"', from) - from);
  }

  std::mutex mutex_;
  std::map<std::string, std::string> reports_;
};

PageSource probe_page() {
  PageSource page;
  // The real policy: it must let the module script, fetch and the bridge through.
  page.content_security_policy = hfm::shell::content_security_policy(hfm::window::kPageOrigin);
  page.find = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "/index.html") return PageFile{"text/html", std::make_shared<const std::string>(kIndex)};
    if (path == "/assets/probe.js") return PageFile{"", std::make_shared<const std::string>(kProbe)};
    return std::nullopt;
  };
  return page;
}

TEST(WindowSmoke, PageTalksToTheCoreAndStaysOnItsOrigin) {
  Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
  ASSERT_TRUE(hfm::window::display_available());

  FakeCore core;
  bool ready_ran = false;
  std::thread watchdog;
  std::atomic<bool> finished{false};
  watchdog = std::thread([&] {
    for (int i = 0; i < 100 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) hfm::window::quit_window(2);
  });
  const int code = hfm::window::run_window(
      core,
      [&](hfm::shell::EventSink& events) {
        ready_ran = true;
        core.events_ = &events;
      },
      probe_page());
  finished = true;
  watchdog.join();

  EXPECT_EQ(code, 0) << "the page did not finish its steps in time";
  EXPECT_TRUE(ready_ran);
  EXPECT_EQ(core.report("page-error"), "<no report>");
  // A result answered from a worker thread reaches the page intact.
  EXPECT_NE(core.report("settings").find(R"("launchArgs":"-x \"quoted\"")"), std::string::npos)
      << core.report("settings");
  // Rejections reach the page as their plain text.
  EXPECT_NE(core.report("rejected").find(R"("error":"Command fail_please not found")"), std::string::npos)
      << core.report("rejected");
  EXPECT_NE(core.report("message-box").find("not allowed"), std::string::npos) << core.report("message-box");
  EXPECT_NE(core.report("fetch").find(R"("missing":404)"), std::string::npos) << core.report("fetch");
  EXPECT_NE(core.report("fetch").find("frame-src 'none'"), std::string::npos) << core.report("fetch");
  // An event emitted from a worker arrives with its name and payload untouched.
  EXPECT_NE(core.report("event").find(R"("name":"server-log")"), std::string::npos) << core.report("event");
  EXPECT_NE(core.report("event").find(R"(say \"hi\" </script> ');alert(1);//)"), std::string::npos)
      << core.report("event");
  // Navigation to another scheme is refused: the document is still ours.
  EXPECT_NE(core.report("after-navigation").find(R"("href":"hfm://localhost/index.html")"), std::string::npos)
      << core.report("after-navigation");
}

}  // namespace
