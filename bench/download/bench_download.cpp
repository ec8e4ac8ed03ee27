// One 256 MiB mod archive downloaded into a Mods folder (progress events encoded as the
// page would receive them) from two loopback HTTPS servers: the scriptable test server
// and `openssl s_server -WWW` serving the same file. Each round measures, per server,
// against references taken in the same round:
//   - download_mod_archive, and fetch_to_file with SHA-256 (the self-update shape);
//   - the HTTP client alone, every chunk dropped (the ceiling of any download through it);
//   - `curl -o`, and `curl -o` followed by a sync of the file;
// and once per round the disk's write + fsync rate for a file of the same size. The
// target ratio is ours / min(client alone, write + fsync). Also the peak memory growth of
// the download. Usage: bench_download [MiB] [rounds]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/client.hpp"
#include "foundation/http/fetch.hpp"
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
  // The colon is part of the key so that a longer field name starting with the same letters does
  // not match. atol then skips the blanks after it and stops at the unit. A field that is not
  // found gives -1.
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

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Stored entries of incompressible bytes, written straight to disk.
bool write_archive(const stdfs::path& path, std::uint64_t bytes) {
  auto sink = hfm::zip::FileSink::create(path);
  if (!sink.ok()) return false;
  hfm::zip::Writer w(*sink.value());
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  hfm::zip::EntryOptions stored;
  // Stored entries keep their full size, so the archive comes out at the requested size plus the
  // ZIP headers.
  stored.method = hfm::zip::kMethodStored;
  if (!w.add_entry("modinfo.json", R"({"modid": "big", "version": "1.0.0"})", stored).ok()) return false;
  const std::uint64_t per_entry = 64ull << 20;
  // done counts over all entries, in_entry within one, and an entry ends at 64 MiB or when the
  // total is reached. 256 MiB gives blob0 to blob3 of 64 MiB each; 100 MiB gives one of 64 MiB and
  // one of 36 MiB. A size that is not a multiple of 1 MiB is rounded up to whole blocks.
  for (std::uint64_t done = 0, k = 0; done < bytes; ++k) {
    if (!w.start_entry("assets/blob" + std::to_string(k) + ".bin", stored).ok()) return false;
    for (std::uint64_t in_entry = 0; in_entry < per_entry && done < bytes; in_entry += block.size()) {
      // The block is refilled before each write, so no two megabytes of the archive repeat. The
      // fixed seed still makes the same content on each run.
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t r = rng();
        std::memcpy(block.data() + i, &r, 8);
      }
      if (!w.write(block).ok()) return false;
      done += block.size();
    }
  }
  // The writer has to finish while its sink is still open, so close comes second, and it is
  // skipped when finish fails.
  return w.finish().ok() && sink.value()->close().ok();
}

// `openssl s_server -WWW` serving the files of `folder` with the test server's certificate.
class OpensslServer {
 public:
  OpensslServer(const stdfs::path& folder, const stdfs::path& cert_dir) {
    port_ = free_port();
    // The argument strings are built before the fork, so the child has only plain system calls
    // left to make before exec. That matters when the parent has other threads, whose locks the
    // child would inherit in whatever state they were.
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    const std::string cert = (cert_dir / "server.pem").string(), key = (cert_dir / "server.key").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // -WWW resolves request paths against the current directory, so the child moves into the
      // served folder first. _exit leaves without running the parent's exit handlers or flushing
      // its copied stdio buffers.
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
               key.c_str(), "-WWW", "-quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits up to 100 times 50 ms, about 5 s, for the port to accept. The constructor returns
    // either way, which is why main asks listening() again before it goes on.
    for (int i = 0; i < 100 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~OpensslServer() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal,
    // so the test is needed. waitpid reaps the child so that it does not stay behind as a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would hold the same pid, and both destructors would then signal and wait for one child.
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  // Probes with a real TCP connection that is closed at once, without a TLS handshake.
  bool listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  int port() const { return port_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
    // socket is closed before returning so that openssl can bind the same port.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Target {
  std::string name;
  std::string url;
  std::string curl_connect_to;  // curl's --connect-to
  std::string connect_to;       // HFM_TEST_CONNECT_TO while this server is measured
};

// Seconds, or -1 on failure; with `sync_after`, the file's sync is part of the time.
double run_curl(const Target& t, const std::string& ca_file, const stdfs::path& out, bool sync_after) {
  // -f turns an HTTP error status into a failing exit code; without it an error page would count
  // as a fast download. The time includes starting the shell and curl.
  std::string cmd = "curl -s -f -o '" + out.string() + "' --cacert '" + ca_file + "' --connect-to " +
                    t.curl_connect_to + " '" + t.url + "'";
  // && runs the sync only after a successful download and passes on the failure of either command,
  // so rc covers both.
  if (sync_after) cmd += " && sync '" + out.string() + "'";
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = seconds_since(t0);
  stdfs::remove(out);
  return rc == 0 ? s : -1;
}

// The HTTP client alone, every chunk dropped.
double run_client_only(const std::string& text) {
  auto url = hfm::url::validate_mod_download_url(text);
  auto client = hfm::http::build_http_client(hfm::http::kUserAgent, std::chrono::seconds(180),
                                             hfm::http::no_redirects());
  if (!url.ok() || !client.ok()) return -1;
  // The URL check and the building of the client stay outside the clock; the request and the whole
  // body are inside.
  const auto t0 = Clock::now();
  auto response = client->get(url.value());
  if (!response.ok()) return -1;
  for (;;) {
    auto chunk = response->next_chunk();
    if (!chunk.ok()) return -1;
    // A successful result without a value marks the end of the body, unlike the failed result
    // tested above.
    if (!chunk.value()) break;
  }
  return seconds_since(t0);
}

// `bytes` from memory into a new file in 64 KiB writes, then fsync: the disk's pace.
double run_disk(const stdfs::path& path, std::uint64_t bytes) {
  std::string block(64 * 1024, '\0');
  std::mt19937_64 rng(11);
  // The block is filled before the clock starts, so generating random bytes does not slow the
  // measured rate. The same 64 KiB are then written over and over.
  for (std::size_t i = 0; i < block.size(); i += 8) {
    const std::uint64_t r = rng();
    std::memcpy(block.data() + i, &r, 8);
  }
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = true;
  // Writes whole blocks, so the file can exceed `bytes` by less than 64 KiB: 100,000 bytes take
  // two writes, 131,072 bytes. A short write counts as a failure and ends the loop.
  for (std::uint64_t done = 0; ok && done < bytes; done += block.size()) {
    ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  // Without the fsync the figure would mostly show how fast the page cache takes the data.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  const double s = seconds_since(t0);
  stdfs::remove(path);
  return ok ? s : -1;
}

// Peak RSS growth (KiB) of the last run_ours call.
long g_growth_kib = 0;
// JSON-encoded progress events of the last successful run_ours call. It is overwritten by each
// one, so main prints the count of the final download, not a sum.
std::uint64_t g_events = 0;

double run_ours(const stdfs::path& data, const std::string& url) {
  stdfs::remove_all(data);
  std::uint64_t encoded = 0;
  // Encoding each event puts that cost inside the measured time. Testing the size of the result
  // makes use of the encoded text.
  hfm::downloader::ProgressSink sink = [&](const hfm::downloader::DownloadProgress& p) {
    encoded += hfm::json::encode_compact(p).size() > 0 ? 1 : 0;
  };
  // The order matters: the peak is reset, then the baseline is read, then the download runs. A
  // baseline of 100,000 KiB and a later VmHWM of 108,192 KiB give a growth of 8,192 KiB, or 8 MiB.
  const bool peak_ok = reset_peak();
  const long before = status_kib("VmRSS");
  const auto t0 = Clock::now();
  auto result = hfm::downloader::download_mod_archive(sink, data, {"big", url, "big.zip", std::nullopt},
                                                      hfm::downloader::Flavour::Batch);
  const double s = seconds_since(t0);
  if (!result.ok()) {
    std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
    return -1;
  }
  // -1 marks a run whose peak could not be reset. main keeps the maximum starting from 0, so such
  // a run does not change the reported growth.
  g_growth_kib = peak_ok ? status_kib("VmHWM") - before : -1;
  g_events = encoded;
  stdfs::remove_all(data);
  return s;
}

double run_fetch_sha256(const stdfs::path& target, const std::string& text) {
  auto url = hfm::url::validate_mod_download_url(text);
  auto client = hfm::http::build_http_client(hfm::http::kUserAgent, std::chrono::seconds(180),
                                             hfm::http::no_redirects());
  if (!url.ok() || !client.ok()) return -1;
  hfm::http::FetchToFile f;
  f.url = url.value();
  f.target = target;
  // 1 TiB, far above the default archive size, so the limit does not cut the measurement short.
  f.max_bytes = 1ull << 40;
  f.compute_sha256 = true;
  const auto t0 = Clock::now();
  auto fetched = hfm::http::fetch_to_file(client.value(), f);
  const double s = seconds_since(t0);
  stdfs::remove(target);
  if (!fetched.ok()) {
    std::fprintf(stderr, "fetch failed: %s\n", fetched.error().c_str());
    return -1;
  }
  return s;
}

// Takes the vector by value and sorts the copy. The caller's figures must stay in round order,
// because main pairs them by index afterwards. An even count gives the upper middle value, so {1,
// 2, 3, 4} gives 3; an empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const stdfs::path root = stdfs::temp_directory_path() / ("hfm-bench-download-" + std::to_string(getpid()));
  stdfs::create_directories(root / "www");
  const stdfs::path archive = root / "www" / "big.zip";
  if (!write_archive(archive, mib << 20)) {
    std::fprintf(stderr, "could not write the archive\n");
    return 1;
  }
  // The real file size, headers included, serves both as the amount run_disk writes and as the
  // basis of the MiB/s figures.
  const std::uint64_t size = stdfs::file_size(archive);
  const double mb = static_cast<double>(size) / (1 << 20);

  hfm::testing::HttpsServer server;
  server.set_routes(R"([{"path": "/big.zip", "body_file": ")" + archive.string() + R"("}])");
  // The test server comes first because its certificate folder is handed to openssl. One CA file
  // then serves for both targets.
  OpensslServer openssl(root / "www", stdfs::path(server.ca_file()).parent_path());
  if (!openssl.listening()) {
    std::fprintf(stderr, "openssl s_server did not start\n");
    return 1;
  }
  setenv("HFM_TEST_CA_FILE", server.ca_file().c_str(), 1);
  const std::string port = std::to_string(server.port()), oport = std::to_string(openssl.port());
  const std::vector<Target> targets = {
      {"test server", "https://cdn.hollowfen.net/big.zip", "cdn.hollowfen.net:443:127.0.0.1:" + port,
       server.connect_to()},
      {"openssl s_server", "https://ossl.hollowfen.net/big.zip", "ossl.hollowfen.net:443:127.0.0.1:" + oport,
       "ossl.hollowfen.net:443=127.0.0.1:" + oport},
  };

  // Per target and measure, one figure per round (seconds).
  std::map<std::string, std::map<std::string, std::vector<double>>> secs;
  std::map<std::string, std::vector<double>> ratio;  // ours / min(client alone, disk), per round
  std::vector<double> disk;
  long growth_kib = 0;
  std::printf("load average before: %s\n", loadavg().c_str());
  for (int r = 0; r < rounds; ++r) {
    // The disk is measured anew in each round, so a ratio compares runs made close together under
    // similar load.
    const double d = run_disk(root / "disk.bin", size);
    if (d < 0) {
      std::fprintf(stderr, "disk write failed\n");
      return 1;
    }
    disk.push_back(d);
    for (const Target& t : targets) {
      // Switched for each target before the runs that go through the project's client, since those
      // functions receive just a URL. curl gets its redirection on its command line.
      setenv("HFM_TEST_CONNECT_TO", t.connect_to.c_str(), 1);
      auto& s = secs[t.name];
      const double c = run_curl(t, server.ca_file(), root / "curl.zip", false);
      const double cs = run_curl(t, server.ca_file(), root / "curl.zip", true);
      const double alone = run_client_only(t.url);
      const double ours = run_ours(root / "data", t.url);
      const double hashed = run_fetch_sha256(root / "hashed.zip", t.url);
      // One failed run ends the benchmark, so all the vectors hold exactly one figure per finished
      // round and can be indexed together.
      if (c < 0 || cs < 0 || alone < 0 || ours < 0 || hashed < 0) {
        std::fprintf(stderr, "a run against %s failed\n", t.name.c_str());
        return 1;
      }
      s["curl -o"].push_back(c);
      s["curl -o + sync"].push_back(cs);
      s["client alone"].push_back(alone);
      s["download_mod_archive"].push_back(ours);
      s["fetch_to_file + SHA-256"].push_back(hashed);
      // These are times, so the larger one belongs to the slower reference. With 0.5 s for the
      // client alone, 0.8 s for the disk and 1.0 s for ours, the ratio is 0.8: the download
      // reaches 80% of the best rate the references allow.
      ratio[t.name].push_back(std::max(alone, d) / ours);  // the slower reference
      growth_kib = std::max(growth_kib, g_growth_kib);
    }
  }
  std::printf("archive: %.1f MiB, rounds: %d (medians, MiB/s)\n", mb, rounds);
  std::printf("disk write + fsync:       %7.1f\n", mb / median(disk));
  for (const Target& t : targets) {
    std::printf("%s:\n", t.name.c_str());
    // These strings must match the keys used in the round loop exactly. operator[] would silently
    // create an empty entry for a misspelt one, and its median would be 0.
    for (const char* what :
         {"client alone", "curl -o", "curl -o + sync", "download_mod_archive", "fetch_to_file + SHA-256"}) {
      std::printf("  %-24s %7.1f\n", what, mb / median(secs[t.name][what]));
    }
    std::vector<double> vs_sync;
    for (std::size_t i = 0; i < disk.size(); ++i) {
      // Seconds of curl over seconds of ours, so a value above 1 means that our download was the
      // faster one.
      vs_sync.push_back(secs[t.name]["curl -o + sync"][i] / secs[t.name]["download_mod_archive"][i]);
    }
    std::printf(
        "  ours / min(client alone, disk): %.2f; ours / (curl -o + sync): %.2f (medians of per-round "
        "ratios)\n",
        median(ratio[t.name]), median(vs_sync));
  }
  std::printf("progress events per download: %llu\n", static_cast<unsigned long long>(g_events));
  std::printf("peak memory growth: %.1f MiB\n", static_cast<double>(growth_kib) / 1024.0);
  std::printf("load average after: %s\n", loadavg().c_str());
  stdfs::remove_all(root);
  return 0;
}
