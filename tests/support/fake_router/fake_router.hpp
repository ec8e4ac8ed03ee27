#pragma once
// Runs fake_router.py inside a NAT lab's NAT namespace: the router's NAT-PMP and UPnP IGD
// services, whose granted mappings become forward rules on that NAT. Every request the
// router saw is a line of log().
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace hfm::testing {

struct FakeRouterOptions {
  std::string natpmp = "ok";  // ok, off, refuse, drop:N, delay:MS (see fake_router.py)
  std::string upnp = "ok";
  int external_port = 0;  // NAT-PMP's mapped port; 0: the internal one
  int lifetime = 0;       // NAT-PMP's granted lifetime in seconds; 0: as asked
};

class FakeRouter {
 public:
  // `ns`: the NAT's namespace; `lan`, `wan`: its two addresses.
  FakeRouter(const std::string& ns, const std::string& lan, const std::string& wan,
             const FakeRouterOptions& o = {})
      : log_(std::filesystem::temp_directory_path() / (ns + "-router.log")) {
    std::filesystem::remove(log_);
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::vector<std::string> args = {"ip",
                                             "netns",
                                             "exec",
                                             ns,
                                             HFM_PYTHON3,
                                             HFM_FAKE_ROUTER_SCRIPT,
                                             "--lan",
                                             lan,
                                             "--wan",
                                             wan,
                                             "--log",
                                             log_.string(),
                                             "--natpmp",
                                             o.natpmp,
                                             "--upnp",
                                             o.upnp,
                                             "--external-port",
                                             std::to_string(o.external_port),
                                             "--lifetime",
                                             std::to_string(o.lifetime)};
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp("ip", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // "ready\n" within 10 s.
    std::string got;
    pollfd p{out[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ready_ = got == "ready\n";
  }
  ~FakeRouter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // A router that does not end within 5 s is killed, so that a test cannot hang here.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::filesystem::remove(log_);
  }
  FakeRouter(const FakeRouter&) = delete;
  FakeRouter& operator=(const FakeRouter&) = delete;

  bool ready() const { return ready_; }

  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits up to `limit` for a line of the log that starts with `prefix`.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds limit, std::size_t count = 1) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t n = 0;
      for (const auto& l : log()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
      if (n >= count) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace hfm::testing
