// Drives the built executable in the browser mode over loopback HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/browser_core/browser_core.hpp"

namespace {

namespace fs = std::filesystem;
using hfm::testing::BrowserCore;
using hfm::testing::Headers;
using hfm::testing::HttpReply;

// The tests share one process, started once for the suite, so what one test changes is there for
// the next, and the test that ends the process has to stay last.
class BrowserMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps runs that overlap in time apart.
    root_ = fs::temp_directory_path() / ("hfm-browser-" + std::to_string(getpid()));
    fs::create_directories(root_);
    // The variable names the file in which the last test looks for the exit hook's line.
    core_ = std::make_unique<BrowserCore>(hfm::testing::BrowserCoreOptions{
        .root = root_, .env = {{"HFM_TEST_EXIT_HOOK_FILE", (root_ / "exit-hook").string()}}});
  }

  static void TearDownTestSuite() {
    // The core goes first, because its root is the folder removed next.
    core_.reset();
    fs::remove_all(root_);
  }

  // Runs before each test, so an empty core_ fails here instead of being dereferenced.
  void SetUp() override { ASSERT_TRUE(core_) << "the browser mode did not start"; }

  static inline fs::path root_;
  static inline std::unique_ptr<BrowserCore> core_;
};

TEST_F(BrowserMode, PrintsAFreshLongToken) {
  EXPECT_GE(core_->token().size(), 32u);
  EXPECT_EQ(core_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(core_->port(), 0);
}

TEST_F(BrowserMode, ServesThePageUnderThePolicyAndNothingElse) {
  HttpReply page = core_->request("GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'; script-src 'self';"),
            std::string::npos);
  // The origin includes the port, which the test learns only from the running process, so the
  // policy has to carry the actual one.
  EXPECT_NE(page.headers.find("connect-src 'self' ipc: " + core_->origin() + ";"), std::string::npos);
  // Without such a header, a browser keeps pages of other origins from reading the reply.
  EXPECT_EQ(page.headers.find("Access-Control-"), std::string::npos);
  EXPECT_EQ(core_->request("GET", "/index.html").status, 200);
  EXPECT_EQ(core_->request("GET", "/assets/missing.js").status, 404);
  EXPECT_EQ(core_->request("GET", "/../etc/passwd").status, 404);
}

TEST_F(BrowserMode, GuardsTheBridge) {
  const std::string token = core_->token();
  const auto auth = core_->auth();
  struct Case {
    const char* name;
    Headers headers;
    int status;
  };
  // A bad token gives 401, a good one with another origin 403. One wrong token has the right
  // length and one merely adds a digit, so neither length nor a matching prefix is enough. The
  // port counts as part of the origin, and a request without Origin passes on its token alone.
  const Case cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(token.size(), '0')}}, 401},
      {"token of another length", {{"Authorization", "Bearer " + token + "0"}}, 401},
      {"not a bearer token", {{"Authorization", "Basic " + token}}, 401},
      {"foreign origin", {auth, {"Origin", "http://evil.example"}}, 403},
      {"own origin on another port", {auth, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"own origin", {auth, {"Origin", core_->origin()}}, 200},
      {"no origin", {auth}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = core_->request("POST", "/ipc/detect_paths", c.headers, "{}");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.find("Access-Control-"), std::string::npos);
  }
  EXPECT_EQ(core_->request("GET", "/events?token=nope").status, 401);

  // The refusal comes before the body: a head announcing 1 MiB that never arrives is
  // still answered at once.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(core_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Five seconds, so a server that waits for the body fails the test instead of hanging it.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string head =
      "POST /ipc/detect_paths HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(core_->port()) +
      "\r\nContent-Length: 1048576\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed early into an error here; SIGPIPE would end the test
  // program.
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  char buf[256] = {};
  const ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
  close(fd);
  ASSERT_GT(n, 0) << "no answer before the body";
  EXPECT_EQ(std::string_view(buf, static_cast<std::size_t>(n)).substr(0, 12), "HTTP/1.1 401");
}

TEST_F(BrowserMode, AnswersCommandsAndRejections) {
  HttpReply ok = core_->post("get_settings", "{}");
  ASSERT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("\"activeProfileId\":\"default\""), std::string::npos) << ok.body;
  // Command names are case-sensitive. A rejection has a JSON string as its body, hence the quotes
  // inside the expected text.
  HttpReply missing = core_->post("get_Settings", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "\"Command get_Settings not found\"");
  HttpReply bad = core_->post("open_external_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "\"Only http:// and https:// URLs are allowed\"");
}

TEST_F(BrowserMode, StreamsEvents) {
  auto events = core_->events();
  // Waits until the stream is open, as an event emitted before that could be missed.
  ASSERT_TRUE(events->wait_for(": connected\n\n")) << events->text();
  EXPECT_NE(events->text().find("Content-Type: text/event-stream"), std::string::npos);
  HttpReply r = core_->post("__test_emit",
                            R"({"event":"download-progress","payload":{"modid":"a","bytesReceived":3}})");
  ASSERT_EQ(r.status, 200);
  // The payload comes back without spaces and with bytesReceived before modid, although it was
  // sent second. The empty line ends the frame.
  const std::string frame = "event: download-progress\ndata: {\"bytesReceived\":3,\"modid\":\"a\"}\n\n";
  EXPECT_TRUE(events->wait_for(frame)) << events->text();
}

// Programs started from the browser mode (the system's browser, the game) inherit the
// signal mask of the thread that starts them: no thread may hold the stop signals blocked.
TEST_F(BrowserMode, NoThreadBlocksTheStopSignals) {
  ASSERT_EQ(core_->post("detect_paths", "{}").status, 200);
  int threads = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(core_->pid()) + "/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      // Signal n is bit n - 1 of the mask: SIGINT (2) gives 0x2 and SIGTERM (15) gives 0x4000, so
      // blocked & 0x4002 must be 0.
      EXPECT_EQ(blocked & ((1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1))), 0u) << task.path();
      ++threads;
    }
  }
  // Fails when no mask was read at all, and wants threads besides the main one.
  EXPECT_GT(threads, 1);
}

// Runs last in this file: ends the process.
TEST_F(BrowserMode, ZSigtermRunsTheExitHookAndExitsZero) {
  const int status = core_->terminate();
  // -1 is no wait status, so it is ruled out before the macros take the value apart.
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read after the process has ended and before TearDownTestSuite removes the folder.
  std::ifstream hook(root_ / "exit-hook");
  std::string line;
  std::getline(hook, line);
  EXPECT_EQ(line, "exit hook ran");
}

}  // namespace
