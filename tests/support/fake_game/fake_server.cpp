// A stand-in for the dedicated server.
//
// With --genconfig it behaves by $HFM_FAKE_GENCONFIG: "write" (default: writes a
// complete serverconfig.json into --dataPath), "fail" (exits 1, writes nothing),
// "silent" (exits 0, writes nothing), "hang" (never ends; its pid in genconfig.pid).
// Either way it first writes genconfig-run.txt into --dataPath: its arguments, working
// folder and the targets of its standard streams.
//
// Otherwise it records server-run.txt the same way (then its pid), prints a greeting
// on both streams and reads console lines, echoing each as "> line" on stdout:
//   /stop             prints "Stopping" and exits 0 (ignored when
//                     $HFM_FAKE_SERVER_IGNORE_STOP is set)
//   /lines N          prints "line 1" .. "line N" on stdout
//   /err TEXT         prints TEXT on stderr
//   /rate R S         prints R numbered lines a second for S seconds ("rate 1" ..)
//   /cr-exit          prints "last\r" without a line feed and exits 0
//   /deaf             prints "deaf" and never reads its console again
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string arg_after(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return {};
}

void record(const fs::path& file, const std::vector<std::string>& args) {
  std::ofstream out(file);
  out << "cwd=" << fs::current_path().string() << "\n";
  for (const std::string& a : args) out << "arg=" << a << "\n";
  for (int fd = 0; fd < 3; ++fd) {
    char target[4096] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    out << "fd" << fd << "=" << (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "closed") << "\n";
  }
}

int genconfig(const fs::path& data) {
  const char* mode_env = std::getenv("HFM_FAKE_GENCONFIG");
  const std::string mode = mode_env ? mode_env : "write";
  if (mode == "hang") {
    std::ofstream(data / "genconfig.pid") << ::getpid();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  if (mode == "fail") return 1;
  if (mode == "silent") return 0;
  std::ofstream(data / "serverconfig.json")
      << "{\"ServerName\":\"Generated\",\"Port\":42420,\"MaxClients\":16,\"Password\":null,"
         "\"AllowPvP\":true,\"WhitelistMode\":0,\"Roles\":[{\"Code\":\"admin\"}],\"WorldConfig\":{\"Seed\":7}"
         "}";
  return 0;
}

void out_line(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const fs::path data = arg_after(args, "--dataPath");
  const bool is_genconfig = std::find(args.begin(), args.end(), "--genconfig") != args.end();
  if (!data.empty()) {
    fs::create_directories(data);
    record(data / (is_genconfig ? "genconfig-run.txt" : "server-run.txt"), args);
    if (!is_genconfig) std::ofstream(data / "server-run.txt", std::ios::app) << "pid=" << ::getpid() << "\n";
  }
  if (is_genconfig) return genconfig(data);

  const bool ignore_stop = std::getenv("HFM_FAKE_SERVER_IGNORE_STOP") != nullptr;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  out_line("Fake server listening on port " + arg_after(args, "--port"));
  std::fputs("fake server stderr ready\n", stderr);
  std::fflush(stderr);

  std::string line;
  while (std::getline(std::cin, line)) {
    out_line("> " + line);
    if (line == "/stop") {
      if (ignore_stop) continue;
      out_line("Stopping");
      return 0;
    }
    if (line.rfind("/lines ", 0) == 0) {
      const int n = std::atoi(line.c_str() + 7);
      for (int i = 1; i <= n; ++i) out_line("line " + std::to_string(i));
    } else if (line.rfind("/err ", 0) == 0) {
      std::fprintf(stderr, "%s\n", line.c_str() + 5);
      std::fflush(stderr);
    } else if (line.rfind("/rate ", 0) == 0) {
      int rate = 0, seconds = 0;
      std::sscanf(line.c_str() + 6, "%d %d", &rate, &seconds);
      std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
      const auto start = std::chrono::steady_clock::now();
      const long total = static_cast<long>(rate) * seconds;
      for (long i = 1; i <= total; ++i) {
        std::printf("rate %ld\n", i);
        if (i % 500 == 0) {
          std::fflush(stdout);
          std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000L / rate));
        }
      }
      std::fflush(stdout);
      std::setvbuf(stdout, nullptr, _IOLBF, 0);
      out_line("rate done");
    } else if (line == "/deaf") {
      out_line("deaf");
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (line == "/cr-exit") {
      std::fputs("last\r", stdout);
      std::fflush(stdout);
      return 0;
    }
  }
  return 0;
}
