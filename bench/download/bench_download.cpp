// One 256 MiB mod archive downloaded from the loopback HTTPS test server into a Mods
// folder (progress events encoded as the page would receive them), against `curl -o`
// of the same URL from the same server in the same run; and the peak memory growth of
// the download. Usage: bench_download [MiB] [rounds]
#include <fcntl.h>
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
#include <vector>

#include "foundation/http/client.hpp"
#include "foundation/json/json.hpp"
#include "foundation/url/guards.hpp"
#include "foundation/zip/writer.hpp"
#include "services/downloader/downloader.hpp"
#include "support/https_server/https_server.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

// Starts a new peak-RSS window (Linux: "5" resets VmHWM to the current RSS).
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

// Stored entries of incompressible bytes, written straight to disk.
bool write_archive(const stdfs::path& path, std::uint64_t bytes) {
  auto sink = hfm::zip::FileSink::create(path);
  if (!sink.ok()) return false;
  hfm::zip::Writer w(*sink.value());
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  hfm::zip::EntryOptions stored;
  stored.method = hfm::zip::kMethodStored;
  if (!w.add_entry("modinfo.json", R"({"modid": "big", "version": "1.0.0"})", stored).ok()) return false;
  const std::uint64_t per_entry = 64ull << 20;
  for (std::uint64_t done = 0, k = 0; done < bytes; ++k) {
    if (!w.start_entry("assets/blob" + std::to_string(k) + ".bin", stored).ok()) return false;
    for (std::uint64_t in_entry = 0; in_entry < per_entry && done < bytes; in_entry += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t r = rng();
        std::memcpy(block.data() + i, &r, 8);
      }
      if (!w.write(block).ok()) return false;
      done += block.size();
    }
  }
  return w.finish().ok() && sink.value()->close().ok();
}

double run_curl(const hfm::testing::HttpsServer& server, const std::string& url, const stdfs::path& out) {
  const std::string cmd = "curl -s -f -o '" + out.string() + "' --cacert '" + server.ca_file() +
                          "' --connect-to cdn.hollowfen.net:443:127.0.0.1:" + std::to_string(server.port()) +
                          " '" + url + "'";
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = seconds_since(t0);
  return rc == 0 ? s : -1;
}

// The HTTP client alone, every chunk dropped: the ceiling of any download through it.
double run_client_only(const std::string& text) {
  auto url = hfm::url::validate_mod_download_url(text);
  auto client = hfm::http::build_http_client(hfm::http::kUserAgent, std::chrono::seconds(180),
                                             hfm::http::no_redirects());
  if (!url.ok() || !client.ok()) return -1;
  const auto t0 = Clock::now();
  auto response = client->get(url.value());
  if (!response.ok()) return -1;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk.ok()) return -1;
    if (!chunk.value()) break;
  }
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const stdfs::path root = stdfs::temp_directory_path() / ("hfm-bench-download-" + std::to_string(getpid()));
  stdfs::create_directories(root);
  const stdfs::path archive = root / "big.zip";
  if (!write_archive(archive, mib << 20)) {
    std::fprintf(stderr, "could not write the archive\n");
    return 1;
  }
  const std::uint64_t size = stdfs::file_size(archive);

  hfm::testing::HttpsServer server;
  server.set_routes(R"([{"path": "/big.zip", "body_file": ")" + archive.string() + R"("}])");
  server.export_env();
  const std::string url = "https://cdn.hollowfen.net/big.zip";

  std::vector<double> ours, theirs, client_only;
  long growth_kib = 0;
  std::uint64_t events = 0;
  for (int r = 0; r < rounds; ++r) {
    const double c = run_curl(server, url, root / "curl.zip");
    if (c < 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs.push_back(c);
    client_only.push_back(run_client_only(url));
    stdfs::remove(root / "curl.zip");

    const stdfs::path data = root / "data";
    stdfs::remove_all(data);
    std::uint64_t encoded = 0;
    hfm::downloader::ProgressSink sink = [&](const hfm::downloader::DownloadProgress& p) {
      encoded += hfm::json::encode_compact(p).size() > 0 ? 1 : 0;
    };
    const bool peak_ok = reset_peak();
    const long before = status_kib("VmRSS");
    const auto t0 = Clock::now();
    auto result = hfm::downloader::download_mod_archive(sink, data, {"big", url, "big.zip", std::nullopt},
                                                        hfm::downloader::Flavour::Batch);
    ours.push_back(seconds_since(t0));
    if (!result.ok()) {
      std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
      return 1;
    }
    if (peak_ok) growth_kib = std::max(growth_kib, status_kib("VmHWM") - before);
    events = encoded;
  }
  // Each round times curl and us back to back; the median of the per-round ratios is
  // steadier on a shared machine than the ratio of the medians.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(theirs[i] / ours[i]);
  std::sort(ratios.begin(), ratios.end());
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  std::sort(client_only.begin(), client_only.end());
  const double mb = static_cast<double>(size) / (1 << 20);
  const double our_rate = mb / ours[ours.size() / 2], curl_rate = mb / theirs[theirs.size() / 2];
  std::printf("archive: %.1f MiB, rounds: %d (medians)\n", mb, rounds);
  std::printf("curl -o:            %7.1f MiB/s (%.2f s)\n", curl_rate, theirs[theirs.size() / 2]);
  std::printf(
      "download_mod_archive: %5.1f MiB/s (%.2f s), %.0f%% of curl (median of per-round ratios), "
      "%llu progress events\n",
      our_rate, ours[ours.size() / 2], 100.0 * ratios[ratios.size() / 2],
      static_cast<unsigned long long>(events));
  std::printf("HTTP client alone:  %7.1f MiB/s (%.2f s)\n", mb / client_only[client_only.size() / 2],
              client_only[client_only.size() / 2]);
  std::printf("peak memory growth: %.1f MiB\n", static_cast<double>(growth_kib) / 1024.0);
  stdfs::remove_all(root);
  return 0;
}
