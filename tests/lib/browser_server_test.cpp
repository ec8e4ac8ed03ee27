// The browser mode's server in-process, with small limits, over raw loopback sockets.
#include "lib/browser/browser_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/browser_core/browser_core.hpp"

namespace {

using namespace std::chrono_literals;
using hfm::shell::BrowserLimits;
using hfm::shell::BrowserServer;
using hfm::shell::ServedFile;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A JSON text of 700,000 bytes.
std::string pieces_text() {
  std::string text(700'000, 'x');
  text.front() = text.back() = '"';
  return text;
}

class EchoCommands final : public hfm::shell::CommandSink {
 public:
  // "quit" asks for the end as the application's exit request does, and answers after.
  std::function<void()> on_quit;

  void invoke(std::string command, std::string args_json, hfm::shell::Reply reply) override {
    if (command == "quit") {
      on_quit();
      answers_.emplace_back([reply = std::move(reply)] {
        std::this_thread::sleep_for(200ms);
        reply(true, "null");
      });
      return;
    }
    reply(true, command == "pieces" ? pieces_text() : std::move(args_json));
  }
  ~EchoCommands() override {
    for (auto& t : answers_) t.join();
  }
  // "pieces" answers in seven pieces of 100,000 bytes. "large" answers 64 MiB made of
  // blocks of 32 KiB, each freed once written, as a listing releases its icons; a small
  // block made after each lives on, as caches do, so the allocator cannot just shorten
  // its heap.
  void invoke_in_pieces(std::string command, std::string args_json, hfm::shell::Reply reply,
                        hfm::shell::PiecesReply pieces) override {
    if (command == "large") {
      auto blocks = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < 2048; ++i) {
        blocks->emplace_back(32 * 1024, 'x');
        kept.push_back(std::make_unique<std::string>(100, 'k'));
      }
      pieces([blocks, at = std::size_t{0}](std::string& out) mutable {
        if (at == blocks->size()) return false;
        if (at == 0) out += '"';
        out += (*blocks)[at];
        std::string().swap((*blocks)[at]);
        if (++at == blocks->size()) out += '"';
        return true;
      });
      return;
    }
    if (command != "pieces") return invoke(std::move(command), std::move(args_json), std::move(reply));
    pieces([made = 0, text = pieces_text()](std::string& out) mutable {
      if (made == 7) return false;
      out += text.substr(static_cast<std::size_t>(made++) * 100'000, 100'000);
      return true;
    });
  }
  std::vector<std::unique_ptr<std::string>> kept;

 private:
  std::vector<std::thread> answers_;
};

int connect_to(std::uint16_t port) { return hfm::testing::connect_local(port, std::chrono::milliseconds(0)); }

void send_text(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What arrives within `timeout`; stops at the peer's close.
std::string read_some(int fd, std::chrono::milliseconds timeout, bool until_close = true) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (!until_close && out.find("\r\n\r\n") != std::string::npos) return out;
  }
}

int status_of(const std::string& reply) {
  if (reply.size() < 12 || reply.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  return std::stoi(reply.substr(9, 3));
}

// True when the server closed the connection within `timeout`.
bool closed_within(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK) <= 0;
}

class BrowserServerTest : public ::testing::Test {
 protected:
  void start(BrowserLimits limits = {}) {
    server_ = std::make_unique<BrowserServer>(
        commands_,
        [](std::string_view path) {
          if (path != "/index.html") return ServedFile{};
          return ServedFile{"text/html", std::make_shared<const std::string>("<html></html>")};
        },
        [](std::string_view) { return std::string("default-src 'self'"); }, kToken, limits);
    auto bound = server_->start(0);
    ASSERT_TRUE(bound.ok()) << bound.error();
    port_ = bound.value();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // One request on a fresh connection; the whole reply up to the close.
  std::string exchange(const std::string& request, std::chrono::milliseconds timeout = 3s) {
    const int fd = connect_to(port_);
    send_text(fd, request);
    std::string reply = read_some(fd, timeout);
    ::close(fd);
    return reply;
  }

  EchoCommands commands_;
  std::unique_ptr<BrowserServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(BrowserServerTest, AnswersOnlyItsOwnHostName) {
  start();
  const std::string port = std::to_string(port_);
  struct Case {
    const char* name;
    std::string host_line;
    int status;
  };
  const Case cases[] = {
      {"own address", "Host: 127.0.0.1:" + port + "\r\n", 200},
      {"localhost", "Host: localhost:" + port + "\r\n", 200},
      {"localhost in capitals", "Host: LocalHost:" + port + "\r\n", 200},
      {"rebound name", "Host: attacker.example:" + port + "\r\n", 421},
      {"name ending in the port", "Host: evil.example.127.0.0.1:" + port + "\r\n", 421},
      {"no port", "Host: 127.0.0.1\r\n", 421},
      {"another port", "Host: 127.0.0.1:1" + port + "\r\n", 421},
      {"no host", "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_of(exchange("GET / HTTP/1.1\r\n" + c.host_line + "Connection: close\r\n\r\n")),
              c.status);
    EXPECT_EQ(status_of(exchange("POST /ipc/echo HTTP/1.1\r\n" + c.host_line + "Authorization: Bearer " +
                                 kToken + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")),
              c.status);
  }
}

// A body announced but never sent: an answer that waits for it never comes.
TEST_F(BrowserServerTest, ReadsNoBodyWhereNoneIsTakenOrBeforeTheToken) {
  start();
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"page", "GET / HTTP/1.1", 200},
      {"missing file", "GET /nothing.js HTTP/1.1", 404},
      {"command by GET", "GET /ipc/echo HTTP/1.1", 405},
      {"events without token", "GET /events HTTP/1.1", 401},
      {"command without token", "POST /ipc/echo HTTP/1.1", 401},
      {"other method", "PUT / HTTP/1.1", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_to(port_);
    send_text(fd, c.head + "\r\nHost: " + host() + "\r\nContent-Length: 67108864\r\n\r\n");
    const std::string reply = read_some(fd, 3s, false);
    EXPECT_EQ(status_of(reply), c.status) << reply;
    // The unread body leaves the connection unusable: the server ends it.
    EXPECT_TRUE(closed_within(fd, 3s));
    ::close(fd);
  }
  // With the token the body is read and the call answered.
  const std::string ok =
      exchange("POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + kToken +
               "\r\nContent-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}");
  EXPECT_EQ(status_of(ok), 200);
  EXPECT_NE(ok.find("\r\n\r\n{\"a\":1}"), std::string::npos) << ok;
}

TEST_F(BrowserServerTest, HeadLimitIsTheSameHoweverTheBytesArrive) {
  BrowserLimits limits;
  limits.max_header_bytes = 4096;
  start(limits);
  for (const std::size_t head_size : {std::size_t{4096}, std::size_t{4097}}) {
    // The head without its blank line is exactly head_size bytes.
    std::string head = "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Pad: ";
    head += std::string(head_size - head.size(), 'a');
    const std::string request = head + "\r\n\r\n";
    const int expected = head_size <= limits.max_header_bytes ? 200 : 431;
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE("head " + std::to_string(head_size) + ", last " + std::to_string(split) + " bytes later");
      const int fd = connect_to(port_);
      send_text(fd, std::string_view(request).substr(0, request.size() - split));
      std::this_thread::sleep_for(50ms);
      send_text(fd, std::string_view(request).substr(request.size() - split));
      EXPECT_EQ(status_of(read_some(fd, 3s, false)), expected);
      ::close(fd);
    }
  }
}

TEST_F(BrowserServerTest, ShedsExcessAndIdleConnectionsAndRecovers) {
  BrowserLimits limits;
  limits.max_connections = 4;
  limits.idle_timeout = 400ms;
  start(limits);
  const std::string get = "GET / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n";

  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect_to(port_));
  std::this_thread::sleep_for(100ms);  // all four accepted
  // Over the cap: answered at once, not queued behind the silent ones.
  EXPECT_EQ(status_of(exchange(get, 2s)), 503);
  // The silent ones are closed after the time-out, and service resumes.
  for (int fd : idle) EXPECT_TRUE(closed_within(fd, 3s));
  for (int fd : idle) ::close(fd);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(status_of(exchange(get)), 200);

  // A client sending its head a byte at a time, each within the time-out, is still
  // cut off once the whole head took longer.
  const int slow = connect_to(port_);
  bool closed = false;
  for (char c : get) {
    if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    if ((closed = closed_within(slow, 100ms))) break;
  }
  EXPECT_TRUE(closed);
  ::close(slow);

  // Clients that leave free their places at once.
  for (int round = 0; round < 3; ++round) {
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) fds.push_back(connect_to(port_));
    for (int fd : fds) ::close(fd);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status_of(exchange(get)), 200);
  }
}

// A shed client sends its head, then its body a moment later, as clients do: every send
// succeeds, and it reads the whole 503 and then an orderly close, not a reset. One that
// sends nothing still gets the answer at the idle limit.
TEST_F(BrowserServerTest, AShedClientReadsTheBusyAnswer) {
  BrowserLimits limits;
  limits.max_connections = 1;
  limits.idle_timeout = 1500ms;  // the held place outlasts the first cases
  start(limits);
  const int busy = connect_to(port_);
  std::this_thread::sleep_for(100ms);  // holds the only place
  const std::string head = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                           kToken + "\r\nContent-Length: 2\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> parts;
  } cases[] = {
      {"head then body", {head, "{}"}},
      {"head in pieces", {head.substr(0, 10), head.substr(10), "{}"}},
      {"nothing sent", {}},
  };
  for (const Case& c : cases) {
    const int fd = connect_to(port_);
    for (const std::string& part : c.parts) {
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()))
          << c.what;
    }
    std::string reply;
    char buf[4096];
    ssize_t n = 0;
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 3000) > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      reply.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(n, 0) << c.what << ": " << std::strerror(errno);
    EXPECT_EQ(status_of(reply), 503) << c.what;
    EXPECT_NE(reply.find("\r\n\r\nService Unavailable"), std::string::npos) << c.what;
    ::close(fd);
  }
  ::close(busy);
}

TEST_F(BrowserServerTest, WritesAnAnswerInPiecesAsItIsMade) {
  start();
  const std::string call = " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + kToken +
                           "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  const std::string chunked = exchange("POST /ipc/pieces" + call);
  const std::size_t head_end = chunked.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(status_of(chunked), 200);
  EXPECT_NE(chunked.substr(0, head_end).find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(hfm::testing::dechunk(std::string_view(chunked).substr(head_end + 4)), pieces_text());

  // HTTP/1.0 has no chunks: the same text, joined, with its length.
  std::string v10 = "POST /ipc/pieces" + call;
  v10.replace(v10.find("HTTP/1.1"), 8, "HTTP/1.0");
  const std::string joined = exchange(v10);
  EXPECT_EQ(status_of(joined), 200);
  EXPECT_NE(joined.find("Content-Length: 700000\r\n"), std::string::npos);
  EXPECT_EQ(joined.substr(joined.find("\r\n\r\n") + 4), pieces_text());
}

// Resident memory, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Once a large answer is sent, its freed memory goes back to the system.
TEST_F(BrowserServerTest, GivesBackTheMemoryOfALargeAnswer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  start();
  const std::string call = "POST /ipc/large HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                           kToken + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  const std::size_t before = resident_bytes();
  // Read and dropped, so that the figures are the server's.
  const int fd = connect_to(port_);
  send_text(fd, call);
  std::string head;
  std::size_t got = 0;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0; got += static_cast<std::size_t>(n)) {
    if (head.size() < 12) head.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), 12));
  }
  ::close(fd);
  EXPECT_EQ(status_of(head), 200);
  EXPECT_GT(got, std::size_t{64} << 20);
  // The server gives the memory back after its last byte; the close follows that.
  std::size_t after = resident_bytes();
  for (int i = 0; i < 40 && after > before + (std::size_t{16} << 20); ++i) {
    std::this_thread::sleep_for(50ms);
    after = resident_bytes();
  }
  EXPECT_LT(after, before + (std::size_t{16} << 20)) << "before " << (before >> 20) << " MiB";
}

// A listener that stops reading loses old events, not the core's memory; once it reads
// again it gets the newest ones.
TEST_F(BrowserServerTest, AStalledListenerGetsTheNewestEvents) {
  start();
  const int fd = connect_to(port_);
  send_text(fd, "GET /events?token=" + std::string(kToken) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  ASSERT_NE(read_some(fd, 3s, false).find(": connected"), std::string::npos);
  constexpr int kEvents = 300'000;
  for (int i = 0; i < kEvents; ++i)
    server_->emit("server-log", R"({"line":"line )" + std::to_string(i) + R"(","isError":false})");
  std::string got;
  char buf[65536];
  while (got.find("line 299999\"", got.size() < 100 ? 0 : got.size() - 100) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_NE(got.find("line 299999\""), std::string::npos);
  std::size_t frames = 0;
  for (std::size_t at = 0; (at = got.find("event: server-log\n", at)) != std::string::npos; ++at) ++frames;
  EXPECT_LT(frames, static_cast<std::size_t>(kEvents));
}

// The end requested by a command: its answer still goes out, and whatever comes after is
// refused, so that the next answer the page gets is from the next run.
TEST_F(BrowserServerTest, AStopRequestedByACommandLetsItsAnswerOutAndTakesNothingAfter) {
  start();
  std::thread stopper;
  std::promise<void> quitting;
  commands_.on_quit = [&] {
    server_->begin_stop();
    stopper = std::thread([&] { server_->stop(); });
    quitting.set_value();
  };
  const auto post = [&](const char* command) {
    return std::string("POST /ipc/") + command + " HTTP/1.1\r\nHost: " + host() +
           "\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: 2\r\n\r\n{}";
  };
  const int kept = connect_to(port_);
  send_text(kept, post("echo"));
  ASSERT_EQ(status_of(read_some(kept, 3s, false)), 200);

  const int quit = connect_to(port_);
  send_text(quit, post("quit"));
  quitting.get_future().wait();
  // While the answer is under way: the open connection is refused, no new one is taken.
  send_text(kept, post("echo"));
  EXPECT_EQ(status_of(read_some(kept, 3s)), 503);
  EXPECT_LT(connect_to(port_), 0) << "the listener is closed";
  const std::string answer = read_some(quit, 3s);
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nnull")) << answer;
  stopper.join();
  ::close(kept);
  ::close(quit);
}

// stop() returns while connections are open and the acceptor is waiting.
TEST_F(BrowserServerTest, StopsWithConnectionsOpen) {
  BrowserLimits limits;
  limits.max_connections = 2;
  start(limits);
  std::vector<int> fds;
  for (int i = 0; i < 6; ++i) fds.push_back(connect_to(port_));
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  for (int fd : fds) ::close(fd);
}

}  // namespace
