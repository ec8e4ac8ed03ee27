// The fake dedicated server prints 50,000 numbered lines a second for a few seconds; every
// line must reach the ring and the event sink (encoded as the server-log payload), none
// lost or out of order. Reports the readers' CPU share of one core while they run.
// Target: under 25%. Usage: bench_server_log [lines per second] [seconds]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/json/json.hpp"
#include "services/server/server.hpp"
#include "support/fake_game/fake_game.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const long rate = argc > 1 ? std::atol(argv[1]) : 50000;
  const long seconds = argc > 2 ? std::atol(argv[2]) : 4;
  const long total = rate * seconds;
  hfm::process::ignore_sigpipe();
  const stdfs::path root = stdfs::temp_directory_path() / ("hfm-bench-server-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const auto fake = hfm::testing::install_fake_game(root / "game");

  std::mutex mu;
  long next = 1, received = 0, out_of_order = 0;
  std::atomic<bool> done{false};
  std::size_t payload_bytes = 0;
  auto sink = std::make_shared<const hfm::server::LogSink>([&](const hfm::server::ServerLogLine& line) {
    const std::string payload = hfm::json::encode_compact(line);  // what the event carries
    std::lock_guard lock(mu);
    payload_bytes += payload.size();
    if (line.line == "rate done") done = true;
    if (line.line.rfind("rate ", 0) != 0 || line.line == "rate done") return;
    ++received;
    if (std::atol(line.line.c_str() + 5) != next) ++out_of_order;
    next = std::atol(line.line.c_str() + 5) + 1;
  });

  hfm::server::ServerManager manager;
  auto started = hfm::server::start_server(manager, sink,
                                           {fake.server.string(), root / "data", root / "Mods", 42499, 8});
  if (!started.ok()) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  (void)hfm::server::send_server_command(manager,
                                         "/rate " + std::to_string(rate) + " " + std::to_string(seconds));
  while (!done && Clock::now() - t0 < std::chrono::seconds(seconds * 4 + 10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;

  auto ring = hfm::server::server_logs(manager);
  const bool ring_ok = ring.size() == hfm::server::kLogCapacity && ring.back().line == "rate done" &&
                       ring[ring.size() - 2].line == "rate " + std::to_string(total);
  (void)hfm::server::stop_server(manager);
  hfm::server::wait_for_readers(manager, std::chrono::seconds(5));

  const double share = 100.0 * cpu / wall;
  std::printf("server log: %ld lines at %ld a second over %.2f s; received %ld, out of order %ld, ring %s\n",
              total, rate, wall, received, out_of_order, ring_ok ? "holds the last 400" : "WRONG");
  std::printf("  reader CPU %.3f s = %.1f%% of one core (target < 25%%): %s; %zu payload bytes\n", cpu, share,
              share < 25.0 && received == total && out_of_order == 0 && ring_ok ? "met" : "MISSED",
              payload_bytes);
  stdfs::remove_all(root);
  return received == total && out_of_order == 0 ? 0 : 1;
}
