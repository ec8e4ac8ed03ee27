// Drives the built executable in the browser mode over loopback HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string recv_some(int fd) {
  char buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// One request on a fresh connection; reads the answer by its Content-Length.
HttpReply request(int port, const std::string& method, const std::string& target,
                  const std::string& headers = "", const std::string& body = "") {
  int fd = connect_to(port);
  HttpReply r;
  if (fd < 0) return r;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  std::size_t head_end;
  while ((head_end = got.find("\r\n\r\n")) == std::string::npos) {
    std::string more = recv_some(fd);
    if (more.empty()) break;
    got += more;
  }
  if (head_end != std::string::npos) {
    r.head = got.substr(0, head_end);
    r.status = std::atoi(r.head.c_str() + 9);
    std::size_t len = 0;
    if (auto p = r.head.find("Content-Length: "); p != std::string::npos)
      len = std::stoul(r.head.substr(p + 16));
    r.body = got.substr(head_end + 4);
    while (r.body.size() < len) {
      std::string more = recv_some(fd);
      if (more.empty()) break;
      r.body += more;
    }
  }
  ::close(fd);
  return r;
}

class BrowserMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("hfm-browser-" + std::to_string(getpid()));
    fs::create_directories(root_);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        fs::create_directories(root_ / v);
        setenv(v, (root_ / v).c_str(), 1);
      }
      setenv("HFM_TEST_EXIT_HOOK_FILE", (root_ / "exit-hook").c_str(), 1);
      const std::string exe = std::string(HFM_BINARY_DIR) + "/bin/hollowfen-mod-manager";
      execl(exe.c_str(), exe.c_str(), "--browser", "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    stdout_fd_ = out[0];
    // http://127.0.0.1:PORT/#token=TOKEN
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = std::atoi(line.c_str() + prefix.size());
    auto t = line.find("/#token=");
    ASSERT_NE(t, std::string::npos);
    token_ = line.substr(t + 8);
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_fd_);
    fs::remove_all(root_);
  }

  static std::string auth() { return "Authorization: Bearer " + token_ + "\r\n"; }
  static std::string origin() { return "http://127.0.0.1:" + std::to_string(port_); }

  static inline fs::path root_;
  static inline pid_t pid_ = -1;
  static inline int stdout_fd_ = -1;
  static inline int port_ = 0;
  static inline std::string token_;
};

TEST_F(BrowserMode, PrintsAFreshLongToken) {
  EXPECT_GE(token_.size(), 32u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(port_, 0);
}

TEST_F(BrowserMode, ServesThePageUnderThePolicyAndNothingElse) {
  HttpReply page = request(port_, "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'; script-src 'self';"),
            std::string::npos);
  EXPECT_NE(page.head.find("connect-src 'self' ipc: " + origin() + ";"), std::string::npos);
  EXPECT_EQ(page.head.find("Access-Control-"), std::string::npos);
  EXPECT_EQ(request(port_, "GET", "/index.html").status, 200);
  EXPECT_EQ(request(port_, "GET", "/assets/missing.js").status, 404);
  EXPECT_EQ(request(port_, "GET", "/../etc/passwd").status, 404);
}

TEST_F(BrowserMode, GuardsTheBridge) {
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"no token", "", 401},
      {"wrong token", "Authorization: Bearer " + std::string(token_.size(), '0') + "\r\n", 401},
      {"token of another length", "Authorization: Bearer " + token_ + "0\r\n", 401},
      {"not a bearer token", "Authorization: Basic " + token_ + "\r\n", 401},
      {"foreign origin", auth() + "Origin: http://evil.example\r\n", 403},
      {"own origin on another port", auth() + "Origin: http://127.0.0.1:1\r\n", 403},
      {"own origin", auth() + "Origin: " + origin() + "\r\n", 200},
      {"no origin", auth(), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = request(port_, "POST", "/ipc/detect_paths", c.headers, "{}");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.head.find("Access-Control-"), std::string::npos);
  }
  EXPECT_EQ(request(port_, "GET", "/events?token=nope").status, 401);
}

TEST_F(BrowserMode, AnswersCommandsAndRejections) {
  HttpReply ok = request(port_, "POST", "/ipc/get_settings", auth(), "{}");
  ASSERT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("\"activeProfileId\":\"default\""), std::string::npos) << ok.body;
  HttpReply missing = request(port_, "POST", "/ipc/get_Settings", auth(), "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "\"Command get_Settings not found\"");
  HttpReply bad = request(port_, "POST", "/ipc/open_external_url", auth(), R"({"url":"file:///etc/passwd"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "\"Only http:// and https:// URLs are allowed\"");
}

TEST_F(BrowserMode, StreamsEvents) {
  int fd = connect_to(port_);
  ASSERT_GE(fd, 0);
  std::string req = "GET /events?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  while (got.find(": connected\n\n") == std::string::npos) {
    std::string more = recv_some(fd);
    ASSERT_FALSE(more.empty());
    got += more;
  }
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos);
  HttpReply r = request(port_, "POST", "/ipc/__test_emit", auth(),
                        R"({"event":"download-progress","payload":{"modid":"a","bytesReceived":3}})");
  ASSERT_EQ(r.status, 200);
  const std::string frame = "event: download-progress\ndata: {\"bytesReceived\":3,\"modid\":\"a\"}\n\n";
  while (got.find(frame) == std::string::npos) {
    std::string more = recv_some(fd);
    ASSERT_FALSE(more.empty()) << got;
    got += more;
  }
  ::close(fd);
}

// Programs started from the browser mode (the system's browser, the game) inherit the
// signal mask of the thread that starts them: no thread may hold the stop signals blocked.
TEST_F(BrowserMode, NoThreadBlocksTheStopSignals) {
  ASSERT_EQ(request(port_, "POST", "/ipc/detect_paths", auth(), "{}").status, 200);
  int threads = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      EXPECT_EQ(blocked & ((1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1))), 0u) << task.path();
      ++threads;
    }
  }
  EXPECT_GT(threads, 1);
}

// Runs last in this file: ends the process.
TEST_F(BrowserMode, ZSigtermRunsTheExitHookAndExitsZero) {
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream hook(root_ / "exit-hook");
  std::string line;
  std::getline(hook, line);
  EXPECT_EQ(line, "exit hook ran");
}

}  // namespace
