#pragma once
// The hfm-relay executable on 127.0.0.1 (path in `executable`), stopped with SIGTERM;
// optionally with limits on its open files and on its tasks (then it runs as nobody, for
// whom the task limit holds).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>

namespace hfm::testing {

struct RelayLimits {
  rlim_t files = 0;  // 0: as inherited
  rlim_t tasks = 0;
};

struct RelayProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
  RelayProcess(const char* executable, const std::string& cert, const std::string& key,
               RelayLimits limits = {}) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      if (limits.files != 0) {
        rlimit files{limits.files, limits.files};
        ::setrlimit(RLIMIT_NOFILE, &files);
      }
      if (limits.tasks != 0) {
        rlimit tasks{limits.tasks, limits.tasks};
        ::setrlimit(RLIMIT_NPROC, &tasks);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
      }
      ::execl(executable, "hfm-relay", "--cert", cert.c_str(), "--key", key.c_str(), "--listen", "127.0.0.1",
              "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::smatch m;
    if (std::regex_search(line, m, std::regex("port ([0-9]+)")))
      port = static_cast<std::uint16_t>(std::stoi(m[1]));
    EXPECT_NE(port, 0) << line;
  }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;
  // Whether it still runs.
  bool alive() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
  ~RelayProcess() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
};

}  // namespace hfm::testing
