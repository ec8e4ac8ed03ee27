// Start-up of the browser mode: time from process start to the first answered command,
// and the core's resident memory once idle. Runs the built executable several times.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string post(int port, const std::string& token, const std::string& command) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  const std::string body = "{}";
  const std::string req =
      "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(fd, req.data(), req.size());
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path exe = argc > 1 ? fs::path(argv[1]) : fs::path(HFM_BINARY_DIR) / "bin/hollowfen-mod-manager";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "no executable at %s (build the bench preset first)\n", exe.c_str());
    return 1;
  }
  const fs::path home = fs::temp_directory_path() / ("hfm-bench-startup-" + std::to_string(getpid()));
  std::vector<double> first_answer_ms;
  std::vector<long> idle_rss;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(home);
    for (const char* d : {"config", "cache", "data"}) fs::create_directories(home / d);
    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      execl(exe.c_str(), exe.c_str(), "--browser", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipefd[1]);
    std::string line;
    char c;
    while (read(pipefd[0], &c, 1) == 1 && c != '\n') line += c;
    const auto colon = line.find(':', 7);
    const int port = std::atoi(line.c_str() + colon + 1);
    const std::string token = line.substr(line.find("token=") + 6);
    const std::string answer = post(port, token, "get_settings");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (answer.rfind("HTTP/1.1 200", 0) != 0) std::fprintf(stderr, "unexpected answer: %s\n", answer.c_str());
    first_answer_ms.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    idle_rss.push_back(rss_kib(pid));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(pipefd[0]);
  }
  fs::remove_all(home);
  std::sort(first_answer_ms.begin(), first_answer_ms.end());
  std::sort(idle_rss.begin(), idle_rss.end());
  std::printf("start to first answered command: median %.1f ms, max %.1f ms (%d runs; target <= 15 ms)\n",
              first_answer_ms[first_answer_ms.size() / 2], first_answer_ms.back(), runs);
  std::printf("idle RSS in browser mode: median %.1f MiB, max %.1f MiB (target <= 14 MiB)\n",
              idle_rss[idle_rss.size() / 2] / 1024.0, idle_rss.back() / 1024.0);
  return 0;
}
