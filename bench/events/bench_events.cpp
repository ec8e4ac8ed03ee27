// Small events at 50,000 a second for a few seconds, through both shells, while the page
// (or a client) keeps calling a command: events received, dropped, the rate they reached
// the listener at, the memory held, and how long the command took meanwhile.
//   browser mode: the server in-process, a loopback event-stream client, commands over HTTP
//   window:       the real window under a private Xvfb (skipped without Xvfb)
// Usage: bench_events [events per second] [seconds]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/browser/browser_server.hpp"
#include "lib/window/window.hpp"
#include "support/browser_core/browser_core.hpp"
#include "support/xvfb/xvfb.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// The events cycle through eight mod ids with a rising byte count: i = 10 gives modid mod2 and
// bytesReceived 10.
std::string payload(long i) {
  return R"({"modid":"mod)" + std::to_string(i % 8) + R"(","filename":"mod.zip","bytesReceived":)" +
         std::to_string(i) + R"(,"totalBytes":null,"done":false,"error":null})";
}

// Emits `rate` events a second for `seconds`, paced in 1 ms steps; logs and progress mixed.
void emit_paced(hfm::shell::EventSink& sink, int rate, int seconds, std::atomic<long>& sent) {
  const auto t0 = Clock::now();
  const long total = static_cast<long>(rate) * seconds;
  for (long i = 0; i < total;) {
    // Each batch is due at a time counted from t0, not from the batch before, so delays do not add
    // up and a late batch is sent at once to catch up. At 50,000 a second a batch holds 50 events,
    // and the one starting at i = 50 is due after 1,000 microseconds.
    const auto due = t0 + std::chrono::microseconds(i * 1'000'000 / rate);
    std::this_thread::sleep_until(due);
    // Below 1,000 events a second the division gives 0, and max makes the batch a single event: at
    // a rate of 200, one every 5 ms.
    const long step_end = std::min(total, i + std::max(1, rate / 1000));
    for (; i < step_end; ++i) {
      if (i % 2 == 0) {
        sink.emit("download-progress", payload(i));
      } else {
        sink.emit("server-log",
                  R"({"line":"[Server Event] tick )" + std::to_string(i) + R"(","isError":false})");
      }
      // Counts calls to emit, not deliveries. Both modes work out the dropped events as this count
      // minus what their listener saw.
      ++sent;
    }
  }
}

struct Latencies {
  std::vector<double> ms;
  void report(const char* what) {
    if (ms.empty()) {
      std::printf("  %s: no calls\n", what);
      return;
    }
    // Sorts the samples in place, so the order of the calls is lost. For 200 calls p99 is index
    // 198, and the index stays below the size for any non-empty list.
    std::sort(ms.begin(), ms.end());
    std::printf("  %s: %zu calls, median %.2f ms, p99 %.2f ms, max %.2f ms\n", what, ms.size(),
                ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  }
};

class PingSink final : public hfm::shell::CommandSink {
 public:
  void invoke(std::string command, std::string args_json, hfm::shell::Reply reply) override {
    if (command == "report") {
      std::lock_guard lock(mu);
      report = args_json;
    }
    // Answers every command with the body 1, which browser_mode's read loop looks for to know that
    // the reply is complete.
    reply(true, "1");
  }
  std::mutex mu;
  std::string report;
};

void browser_mode(int rate, int seconds) {
  PingSink commands;
  // The 64-character token given here must equal the one in the event stream's query string and in
  // the Authorization header of the commands below.
  hfm::shell::BrowserServer server(
      commands, [](std::string_view) { return hfm::shell::ServedFile{}; },
      [](std::string_view) { return std::string(); }, std::string(64, 'a'));
  auto port = server.start(0);
  if (!port.ok()) return;
  const std::string host = "127.0.0.1:" + std::to_string(port.value());

  const int events = hfm::testing::connect_local(port.value(), 0ms);
  const std::string head =
      "GET /events?token=" + std::string(64, 'a') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  ::send(events, head.data(), head.size(), MSG_NOSIGNAL);
  std::atomic<long> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<char> buf(1 << 16);
    const std::string_view marker = "event: ";
    std::string carry;
    while (!stop) {
      pollfd p{events, POLLIN, 0};
      // The 100 ms limit lets the thread look at `stop` again when no data arrives; a blocking
      // recv could keep join waiting.
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(events, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      carry.append(buf.data(), static_cast<std::size_t>(n));
      std::size_t at = 0, last = 0;
      long found = 0;
      while ((at = carry.find(marker, at)) != std::string::npos) {
        ++found;
        at += marker.size();
        last = at;
      }
      // Counts event headers, not whole events. The total is atomic because the main thread
      // compares it with `sent` while this thread runs.
      received += found;
      // A marker can be split between two reads, so up to its length, 7 bytes, is kept for the
      // next search, but nothing up to the last counted marker, which would be counted twice. With
      // 100 bytes in carry, a last marker ending at 40 leaves 7 bytes, and one ending at 97 leaves
      // 3.
      carry.erase(0, std::max(last, carry.size() > marker.size() ? carry.size() - marker.size() : 0));
    }
  });
  // Gives the server time to take up the stream request, so that the first events already have a
  // listener.
  std::this_thread::sleep_for(200ms);

  const double rss_before = rss_mib();
  std::atomic<long> sent{0};
  const auto t0 = Clock::now();
  // Emitting on its own thread lets the loop below time commands while the events flow.
  std::thread emitter([&] { emit_paced(server, rate, seconds, sent); });
  // A command a millisecond apart on one keep-alive connection, for as long as events flow.
  Latencies calls;
  const int cmd = hfm::testing::connect_local(port.value(), 0ms);
  const std::string call = "POST /ipc/ping HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " +
                           std::string(64, 'a') + "\r\nContent-Length: 2\r\n\r\n{}";
  double rss_peak = rss_before;
  while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
    const auto c0 = Clock::now();
    ::send(cmd, call.data(), call.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    // The blank line that ends the headers, followed by PingSink's 1, marks a whole reply. It may
    // arrive over several reads, so the text is collected and searched again each time.
    while (reply.find("\r\n\r\n1") == std::string::npos) {
      const ssize_t n = ::recv(cmd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    calls.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c0).count());
    // Memory is read after the call's time has been taken, so reading /proc does not count as
    // latency.
    rss_peak = std::max(rss_peak, rss_mib());
    std::this_thread::sleep_for(1ms);
  }
  // After the join `sent` is final, and the wait below has a fixed number to compare with.
  emitter.join();
  const double emit_s = std::chrono::duration<double>(Clock::now() - t0).count();
  // The last events still on their way.
  for (int i = 0; i < 40 && received < sent; ++i) std::this_thread::sleep_for(50ms);
  // Includes the wait of up to 2 s for the last events. When some were dropped, the full wait
  // counts and lowers the received rate.
  const double all_s = std::chrono::duration<double>(Clock::now() - t0).count();
  // The reader must have ended before its socket is closed, or it would poll a descriptor that is
  // closed or already reused.
  stop = true;
  reader.join();
  ::close(events);
  ::close(cmd);
  std::printf(
      "browser mode: %ld events sent in %.2f s (%.0f/s), %ld received (%.0f/s to the last), %ld dropped\n",
      sent.load(), emit_s, sent / emit_s, received.load(), received / all_s, sent - received);
  std::printf("  memory %.1f MiB before, %.1f MiB peak while sending\n", rss_before, rss_peak);
  calls.report("command round trips meanwhile");
  server.stop();
}

// The script is a file of its own because the page policy in window_mode allows scripts from
// 'self' only, which blocks inline code. Its path must match the one page.find answers.
constexpr const char* kIndex =
    "<!doctype html><html><head><meta charset=\"UTF-8\">"
    "<script type=\"module\" src=\"/assets/count.js\"></script></head><body></body></html>";

// Counts the events (parsing each payload, as the page does) and calls a command
// every few milliseconds, timing each call; reports every 200 ms.
constexpr const char* kCounter = R"js(
const call = (cmd, args = {}) => window.webkit.messageHandlers.hfm.postMessage(JSON.stringify({ cmd, args }));
let count = 0;
const times = [];
window.__hfmDispatchEvent = (name, payload) => { JSON.parse(payload); count++; };
setInterval(() => call('report', { count, times: times.splice(0) }), 200);
(async () => {
  await call('ready');
  for (;;) {
    const t = performance.now();
    await call('ping');
    times.push(performance.now() - t);
    await new Promise((done) => setTimeout(done, 2));
  }
})();
)js";

class WindowCore final : public hfm::shell::CommandSink {
 public:
  void invoke(std::string command, std::string args_json, hfm::shell::Reply reply) override {
    if (command == "ready") {
      ready = true;
    } else if (command == "report") {
      // Searches the text instead of parsing it, relying on JSON.stringify putting no blank after
      // the colon. The offsets 8 and 9 are the lengths of the two search strings.
      const auto count_at = args_json.find("\"count\":");
      std::lock_guard lock(mu);
      // The page sends a running total, so it replaces the old value. The times are emptied from
      // the page's list with each report, so those are appended.
      if (count_at != std::string::npos) count = std::atol(args_json.c_str() + count_at + 8);
      const auto times_at = args_json.find("\"times\":[");
      if (times_at != std::string::npos) {
        const char* p = args_json.c_str() + times_at + 9;
        // For [1.5,2] strtod reads 1.5 and stops at the comma, which is skipped; it then reads 2
        // and stops at the bracket, which ends the loop. If strtod reads nothing, the break
        // prevents an endless loop.
        while (*p && *p != ']') {
          char* end = nullptr;
          const double v = std::strtod(p, &end);
          if (end == p) break;
          calls.ms.push_back(v);
          p = *end == ',' ? end + 1 : end;
        }
      }
    }
    // Every command gets a reply, since the page awaits each one: without the answer to 'ready' it
    // would never start its pings.
    reply(true, "null");
  }
  std::atomic<bool> ready{false};
  std::mutex mu;
  long count = 0;
  Latencies calls;
};

void window_mode(int rate, int seconds) {
  hfm::testing::Xvfb xvfb;
  if (!xvfb.running()) {
    std::printf("window: skipped (no Xvfb)\n");
    return;
  }
  WindowCore core;
  hfm::window::PageSource page;
  page.content_security_policy = "default-src 'self'; script-src 'self'";
  page.find = [](std::string_view path) -> std::optional<hfm::window::PageFile> {
    if (path == "/index.html")
      return hfm::window::PageFile{"text/html", std::make_shared<const std::string>(kIndex)};
    if (path == "/assets/count.js")
      return hfm::window::PageFile{"", std::make_shared<const std::string>(kCounter)};
    return std::nullopt;
  };
  // Declared outside the callback so that the thread can be joined after run_window has returned.
  // It uses the locals of this function by reference, so they must outlive it.
  std::thread driver;
  std::atomic<long> sent{0};
  double emit_s = 0, all_s = 0, rss_before = 0, rss_peak = 0;
  long counted = 0;
  hfm::window::run_window(
      core,
      [&](hfm::shell::EventSink& sink) {
        // The callback just starts this thread and returns; the sink's address is copied because
        // the callback's own parameter is gone by then.
        driver = std::thread([&, sink_ptr = &sink] {
          // Waits up to 15 s for the page's 'ready' and then goes on in any case. The memory
          // baseline is read afterwards, so loading the page is not counted as growth.
          for (int i = 0; i < 300 && !core.ready; ++i) std::this_thread::sleep_for(50ms);
          rss_before = rss_mib();
          const auto t0 = Clock::now();
          std::thread emitter([&] { emit_paced(*sink_ptr, rate, seconds, sent); });
          while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
            rss_peak = std::max(rss_peak, rss_mib());
            std::this_thread::sleep_for(50ms);
          }
          emitter.join();
          emit_s = std::chrono::duration<double>(Clock::now() - t0).count();
          // Until the count stops growing: the last event reached the page.
          long seen = -1;
          auto last_change = Clock::now();
          // Looks every 250 ms, a little longer than the page's 200 ms report interval. It stops
          // early once all sent events are counted; with drops it runs all 40 steps, 10 s, yet
          // all_s ends at the last change, so the idle time is left out.
          for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(250ms);
            // Locked after the sleep, not before it, so that invoke can store new reports in the
            // meantime.
            std::lock_guard lock(core.mu);
            if (core.count != seen) {
              seen = core.count;
              last_change = Clock::now();
            }
            if (core.count >= sent) break;
          }
          all_s = std::chrono::duration<double>(last_change - t0).count();
          {
            std::lock_guard lock(core.mu);
            counted = core.count;
          }
          // Comes last, after all figures have been stored, because the main thread prints them
          // once the window is gone and the thread is joined.
          hfm::window::quit_window(0);
        });
      },
      page);
  // If the callback was never called the thread was not started, and joining it would throw.
  if (driver.joinable()) driver.join();
  std::printf(
      "window: %ld events sent in %.2f s (%.0f/s), %ld reached the page (%.0f/s to the last), %ld dropped\n",
      sent.load(), emit_s, sent / emit_s, counted, counted / all_s, sent - counted);
  std::printf("  memory %.1f MiB before, %.1f MiB peak while sending (this process; the page has its own)\n",
              rss_before, rss_peak);
  std::lock_guard lock(core.mu);
  core.calls.report("page's command round trips meanwhile");
}

}  // namespace

int main(int argc, char** argv) {
  const int rate = argc > 1 ? std::atoi(argv[1]) : 50'000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  browser_mode(rate, seconds);
  window_mode(rate, seconds);
  return 0;
}
