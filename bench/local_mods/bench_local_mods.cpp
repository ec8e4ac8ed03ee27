// The installed-mods listing over 1,000 generated archives of about 200 KiB each
// (modinfo.json, a 64 KiB icon, 50 other entries): warm time of the listing with its
// JSON encoding, bytes read per archive, and the same two entries extracted with
// `unzip -p` for comparison; then the command through the browser mode (this build's
// executable, or the one named by HFM_BENCH_EXECUTABLE to compare builds): time to the
// last byte of the answer and the process's resident memory before the first call, at its
// peak and 1 s after the last answer, for `archives` and again for `large` archives.
// Usage: bench_local_mods [archives] [rounds] [large]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/json.hpp"
#include "foundation/zip/writer.hpp"
#include "services/local_mods/archive_reader.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/settings/settings.hpp"
#include "support/browser_core/browser_core.hpp"

namespace {

namespace stdfs = std::filesystem;
using hfm::local_mods::LocalMod;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Text that compresses about as well as real mod assets (scripts, JSON, language files).
std::string asset_text(std::mt19937_64& rng, std::size_t n) {
  static const char* words[] = {"block", "item",  "recipe",  "\"code\": ", "texture", "{",     "}",
                                "\n",    "shape", "variant", "0.25",       "true",    "ruins", "path"};
  std::string s;
  while (s.size() < n) {
    s += words[rng() % (sizeof words / sizeof *words)];
    s += ' ';
    if (rng() % 4 == 0) s += std::to_string(rng() % 100000);
  }
  s.resize(n);
  return s;
}

std::string make_archive(std::mt19937_64& rng, int i) {
  hfm::zip::MemorySink sink;
  hfm::zip::Writer w(sink);
  const std::string id = "benchmod" + std::to_string(i);
  const std::string modinfo = R"({"type":"code","modid":")" + id + R"(","name":"Bench Mod )" +
                              std::to_string(i) +
                              R"(","version":"1.2.3","description":"A generated mod for the benchmark.",)"
                              R"("authors":["Someone","Else"],"side":"Universal",)"
                              R"("dependencies":{"game":"1.19.0","lib":"2.0.0"}})";
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + random_bytes(rng, 64 * 1024 - 8);
  auto ok = [](const hfm::Status& s) {
    if (!s.ok()) {
      std::fprintf(stderr, "zip writer: %s\n", s.error().c_str());
      std::exit(1);
    }
  };
  // The two entries sit among the others, as packers put them in no particular place.
  for (int e = 0; e < 50; ++e) {
    if (e == 20) ok(w.add_entry("modinfo.json", modinfo));
    if (e == 35) ok(w.add_entry("modicon.png", png));
    const std::size_t size = 1024 + rng() % 6600;
    ok(w.add_entry("assets/" + id + "/file" + std::to_string(e) + ".json",
                   e % 3 == 0 ? random_bytes(rng, size / 2) : asset_text(rng, size * 2)));
  }
  ok(w.finish());
  return sink.take();
}

// A figure of /proc/PID/status ("VmHWM:" the peak, "VmRSS:" the present), in MiB.
double status_mib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  return -1;
}
double peak_mib(pid_t pid) { return status_mib(pid, "VmHWM:"); }
double resident_mib(pid_t pid) { return status_mib(pid, "VmRSS:"); }

void browser_mode(const stdfs::path& data_dir, int archives, int rounds) {
  const stdfs::path homes = data_dir / "homes";
  ::setenv("XDG_CONFIG_HOME", (homes / "XDG_CONFIG_HOME").string().c_str(), 1);
  auto config = hfm::settings::load_app_settings();
  hfm::settings::AppSettings s;
  s.data_path = data_dir.string();
  if (!config.ok() || !hfm::settings::save_settings(config.value(), s).ok()) {
    std::fprintf(stderr, "settings could not be written\n");
    return;
  }
  hfm::testing::BrowserCoreOptions options;
  options.root = homes;
  if (const char* exe = std::getenv("HFM_BENCH_EXECUTABLE"); exe && *exe) options.executable = exe;
  hfm::testing::BrowserCore core(options);
  const double before = resident_mib(core.pid());
  std::vector<double> times;
  std::size_t bytes = 0;
  const std::string request =
      "POST /ipc/list_local_mods HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(core.port()) +
      "\r\nAuthorization: Bearer " + core.token() + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  std::vector<char> buf(1 << 20);
  for (int r = 0; r < rounds; ++r) {
    // The client reads and drops, so that the figure is the server's.
    const auto t0 = Clock::now();
    const int fd = hfm::testing::connect_local(core.port(), std::chrono::milliseconds(0));
    if (fd < 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      std::fprintf(stderr, "browser mode: no connection\n");
      return;
    }
    std::size_t got = 0;
    std::string head;
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
      if (head.size() < 12) head.append(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), 12));
      got += static_cast<std::size_t>(n);
    }
    times.push_back(ms_since(t0));
    ::close(fd);
    if (head.rfind("HTTP/1.1 200", 0) != 0) {
      std::fprintf(stderr, "browser mode: unexpected answer %s\n", head.c_str());
      return;
    }
    bytes = got;
  }
  const double peak = peak_mib(core.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double after = resident_mib(core.pid());
  std::sort(times.begin(), times.end());
  std::printf(
      "list_local_mods of %d mods through the browser mode (%s, %d rounds): to the last byte median %.1f ms, "
      "min %.1f ms, max %.1f ms; %.1f MiB received\n",
      archives, options.executable.empty() ? "this build" : options.executable.c_str(), rounds,
      times[times.size() / 2], times.front(), times.back(), bytes / 1048576.0);
  std::printf(
      "  resident memory: %.1f MiB before the first call, %.1f MiB at the peak, %.1f MiB 1 s after the last "
      "answer (%+.1f MiB; target: within a few MiB of before)\n",
      before, peak, after, after - before);
  core.terminate();
}

}  // namespace

int main(int argc, char** argv) {
  const int archives = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const int large = argc > 3 ? std::atoi(argv[3]) : 5000;
  const stdfs::path root =
      stdfs::temp_directory_path() / ("hfm-bench-local-mods-" + std::to_string(::getpid()));
  const stdfs::path mods = root / "Mods";
  const stdfs::path disabled = root / "ModsDisabled";
  stdfs::create_directories(mods);
  stdfs::create_directories(disabled);

  std::mt19937_64 rng(42);
  std::uint64_t total_size = 0;
  std::vector<stdfs::path> files;
  auto add_archives = [&](int to) {
    for (int i = static_cast<int>(files.size()); i < to; ++i) {
      const std::string bytes = make_archive(rng, i);
      total_size += bytes.size();
      const stdfs::path p = (i % 5 == 4 ? disabled : mods) / ("benchmod" + std::to_string(i) + ".zip");
      std::ofstream(p, std::ios::binary) << bytes;
      files.push_back(p);
    }
  };
  add_archives(archives);
  std::printf("archives: %d, average size %.1f KiB\n", archives, total_size / 1024.0 / archives);

  // Warm: the first round fills the page cache; the figures are of the rounds after it.
  std::vector<double> times;
  std::size_t json_bytes = 0;
  for (int r = 0; r <= rounds; ++r) {
    const auto t0 = Clock::now();
    auto listed = hfm::local_mods::scan_local_mods(root);
    if (!listed.ok()) {
      std::fprintf(stderr, "listing failed: %s\n", listed.error().c_str());
      return 1;
    }
    const std::string json = hfm::json::encode_compact(listed.value());
    const double ms = ms_since(t0);
    if (listed->size() != static_cast<std::size_t>(archives) || !listed->front().icon_base64) {
      std::fprintf(stderr, "unexpected listing\n");
      return 1;
    }
    json_bytes = json.size();
    if (r > 0) times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf(
      "list_local_mods + JSON encoding (warm, %d rounds): median %.1f ms, min %.1f ms, max %.1f ms; JSON "
      "%.1f MiB\n",
      rounds, median, times.front(), times.back(), json_bytes / 1048576.0);

  const auto t_scan = Clock::now();
  auto listed_only = hfm::local_mods::scan_local_mods(root);
  const double scan_ms = ms_since(t_scan);
  const auto t_json = Clock::now();
  const std::string json_only = hfm::json::encode_compact(listed_only.value());
  std::printf("  of which listing %.1f ms, JSON encoding %.1f ms\n", scan_ms, ms_since(t_json));

  std::uint64_t read_bytes = 0, read_calls = 0;
  for (const auto& p : files) {
    hfm::zip::ReadStats stats;
    (void)hfm::local_mods::detail::read_mod_archive(p, p.filename().string(), true, &stats);
    read_bytes += stats.bytes;
    read_calls += stats.calls;
  }
  std::printf("bytes read per archive: %.0f (%.1f%% of the archive), %.1f reads\n",
              static_cast<double>(read_bytes) / archives, 100.0 * read_bytes / total_size,
              static_cast<double>(read_calls) / archives);

  // A small archive of many large candidates: 4,000 entries named like an icon, each 2 MiB
  // of zeros. Its cost is bounded by the listing's per-archive budget.
  {
    hfm::zip::MemorySink sink;
    hfm::zip::Writer w(sink);
    const std::string zeros(2u << 20, '\0');
    for (int e = 0; e < 4000; ++e) {
      if (!w.add_entry("d" + std::to_string(e) + "/modicon.png", zeros).ok()) return 1;
    }
    if (!w.finish().ok()) return 1;
    const stdfs::path hostile = root / "candidates.zip";
    const std::string bytes = sink.take();
    std::ofstream(hostile, std::ios::binary) << bytes;
    const auto t0 = Clock::now();
    (void)hfm::local_mods::detail::read_mod_archive(hostile, "candidates.zip", true, nullptr);
    std::printf("archive of 4000 candidate icons (%.1f MiB on disk): %.1f ms\n", bytes.size() / 1048576.0,
                ms_since(t0));
  }

  // unzip: one process per archive extracting the two entries, sequentially and with as
  // many processes at once as there are cores.
  const std::string list = (root / "files.txt").string();
  {
    std::ofstream out(list);
    for (const auto& p : files) out << p.string() << '\n';
  }
  auto run_unzip = [&](long jobs) {
    const std::string cmd = "xargs -a '" + list + "' -P " + std::to_string(jobs) +
                            " -I{} unzip -qq -p {} modinfo.json modicon.png > /dev/null";
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "unzip run failed\n");
    return ms_since(t0);
  };
  const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  run_unzip(cores);  // warm
  const double unzip_seq = run_unzip(1);
  const double unzip_par = run_unzip(cores);
  std::printf("unzip -p of the two entries: %.1f ms sequential, %.1f ms with %ld processes\n", unzip_seq,
              unzip_par, cores);
  std::printf("  listing+encode_compact is %.1fx / %.1fx faster\n", unzip_seq / median, unzip_par / median);

  browser_mode(root, archives, rounds);
  // A larger list, for the memory it leaves behind.
  if (large > archives) {
    add_archives(large);
    browser_mode(root, large, 5);
  }

  std::error_code ec;
  stdfs::remove_all(root, ec);
  return 0;
}
