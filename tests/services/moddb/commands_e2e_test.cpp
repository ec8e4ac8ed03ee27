// The mod database commands through the built application in browser mode, with the
// fake mod database behind the test transport.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/fake_moddb/fake_moddb.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string body;
};

Reply post(int port, const std::string& token, const std::string& command, const std::string& args) {
  Reply r;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    token + "\r\nContent-Length: " + std::to_string(args.size()) +
                    "\r\nConnection: close\r\n\r\n" + args;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  auto end = got.find("\r\n\r\n");
  if (got.size() < 12 || end == std::string::npos) return r;
  r.status = std::atoi(got.c_str() + 9);
  r.body = got.substr(end + 4);
  return r;
}

class ModDbCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::path(std::getenv("XDG_CACHE_HOME")).parent_path() / "app";
    cache_file_ = root_ / "cache" / "com.hollowfen.modmanager" / "moddb_cache.json";
    stdfs::create_directories(cache_file_.parent_path());
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void start() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      for (const char* v : {"config", "cache", "data"}) stdfs::create_directories(root_ / v);
      setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
      setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      setenv("HFM_TEST_CA_FILE", db_.server().ca_file().c_str(), 1);
      setenv("HFM_TEST_CONNECT_TO", db_.server().connect_to().c_str(), 1);
      const std::string exe = std::string(HFM_BINARY_DIR) + "/bin/hollowfen-mod-manager";
      execl(exe.c_str(), exe.c_str(), "--browser", "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = std::atoi(line.c_str() + prefix.size());
    token_ = line.substr(line.find("/#token=") + 8);
  }
  Reply call(const std::string& command, const std::string& args = "{}") {
    return post(port_, token_, command, args);
  }

  hfm::testing::FakeModDb db_;
  stdfs::path root_, cache_file_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

const char* kSearch =
    R"({"text":null,"tagIds":[],"gameVersionId":null,"orderBy":"trendingpoints","forceRefresh":false})";

TEST_F(ModDbCommands, SearchDetailFiltersAndClear) {
  start();
  Reply list = call("search_moddb", kSearch);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.body.rfind(R"([{"modid":)", 0), 0u);
  Reply typed = call("search_moddb", R"({"text":"wolves","tagIds":[],"orderBy":"trendingpoints"})");
  ASSERT_EQ(typed.status, 200) << typed.body;
  EXPECT_LT(typed.body.size(), list.body.size());
  EXPECT_EQ(db_.count("/api/mods"), 1u) << "the second search is answered from the cache";
  EXPECT_TRUE(stdfs::exists(cache_file_));

  Reply missing = call("search_moddb", R"({"text":"x"})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body,
            "\"invalid args `tagIds` for command `search_moddb`: command search_moddb missing required key "
            "tagIds\"");

  Reply detail = call("get_moddb_detail", R"({"modid":"12"})");
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_NE(detail.body.find("\"modid\":12,"), std::string::npos);
  EXPECT_EQ(call("get_moddb_detail", R"({"modid":" 12 "})").body, detail.body);
  EXPECT_EQ(db_.count("/api/mod/"), 1u);
  Reply unknown = call("get_moddb_detail", R"({"modid":"nosuch"})");
  EXPECT_EQ(unknown.body, "\"Mod 'nosuch' not found on Mod DB\"");
  Reply filters = call("get_moddb_filters");
  ASSERT_EQ(filters.status, 200) << filters.body;
  EXPECT_EQ(filters.body.rfind(R"({"tags":[{"tagid":1,"name":"Building","color":"#C9A227"})", 0), 0u)
      << filters.body;

  Reply cleared = call("clear_moddb_cache");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, "null");
  EXPECT_FALSE(stdfs::exists(cache_file_));
  ASSERT_EQ(call("search_moddb", kSearch).status, 200);
  EXPECT_EQ(db_.count("/api/mods"), 2u);
}

TEST_F(ModDbCommands, StartUpLoadsTheCacheFile) {
  const std::string now = std::to_string(std::time(nullptr));
  std::ofstream(cache_file_) << R"({"lists":{},"details":{"777777":{"fetched_at":)" << now
                             << R"(,"data":{"modid":777777,"name":"From the file"}}},"filters":null})";
  start();
  // The loader runs in the background: ask until its content answers.
  Reply r;
  for (int i = 0; i < 50; ++i) {
    r = call("get_moddb_detail", R"({"modid":"777777"})");
    if (r.status == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("From the file"), std::string::npos);
}

}  // namespace
