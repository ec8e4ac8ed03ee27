// The whole install of a mod with two dependencies through the built executable in its
// browser mode: inspected, planned and installed in one batch, with progress events,
// against the fake mod database and its archive host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/json/json.hpp"
#include "foundation/zip/writer.hpp"
#include "support/https_server/https_server.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using hfm::json::Value;

int connect_local(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

struct Reply {
  int status = 0;
  std::string body;
};

// One POST /ipc/{command}; the answer is read until the peer closes or its length is in.
Reply ipc(int port, const std::string& token, const std::string& command, const std::string& args) {
  Reply r;
  int fd = connect_local(port);
  if (fd < 0) return r;
  const std::string req =
      "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(args.size()) +
      "\r\nConnection: close\r\n\r\n" + args;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    const auto head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    const auto p = got.find("Content-Length: ");
    if (p != std::string::npos && p < head_end &&
        got.size() - head_end - 4 >= std::stoul(got.substr(p + 16))) {
      break;
    }
  }
  ::close(fd);
  const auto head_end = got.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  r.status = std::atoi(got.c_str() + 9);
  r.body = got.substr(head_end + 4);
  return r;
}

Value parse(const std::string& text) {
  auto v = hfm::json::json_value_from_str(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value{};
}

std::string local_archive(const std::string& modinfo) {
  hfm::zip::MemorySink sink;
  hfm::zip::Writer w(sink);
  EXPECT_TRUE(w.add_entry("modinfo.json", modinfo, hfm::zip::EntryOptions{}).ok());
  EXPECT_TRUE(w.finish().ok());
  return sink.take();
}

void write_file(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The event stream, read on a thread of its own into one growing text.
class EventStream {
 public:
  EventStream(int port, const std::string& token) : fd_(connect_local(port)) {
    const std::string req = "GET /events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    reader_ = std::thread([this] {
      char buf[16384];
      for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return;
        std::lock_guard guard(mu_);
        text_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~EventStream() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  bool wait_for(const std::string& needle) {
    for (int i = 0; i < 200; ++i) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  std::string text() {
    std::lock_guard guard(mu_);
    return text_;
  }
  // The payloads of every frame of `event`.
  std::vector<Value> payloads(const std::string& event) {
    std::vector<Value> out;
    const std::string all = text(), mark = "event: " + event + "\ndata: ";
    for (auto p = all.find(mark); p != std::string::npos; p = all.find(mark, p + 1)) {
      const auto start = p + mark.size();
      out.push_back(parse(all.substr(start, all.find('\n', start) - start)));
    }
    return out;
  }

 private:
  int fd_;
  std::mutex mu_;
  std::string text_;
  std::thread reader_;
};

class InstallEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    hfm::testing::HttpsServerOptions options;
    options.plugins = {std::string(HFM_SOURCE_DIR) + "/tests/support/fake_moddb/fake_moddb.py",
                       std::string(HFM_SOURCE_DIR) + "/tests/support/fake_moddb/cdn.py"};
    server_ = std::make_unique<hfm::testing::HttpsServer>(options);
    server_->set_routes(R"([{"path": "/api/*", "handler": "fake_moddb", "mods": 30},
                           {"host": "cdn.hollowfen.net", "path": "/files/*", "handler": "cdn"}])");
    server_->export_env();  // the child inherits the CA file and the host mapping

    root_ = stdfs::path(std::getenv("HOME")) / "install-e2e";
    stdfs::remove_all(root_);
    data_ = root_ / "HollowfenData";
    config_ = root_ / "XDG_CONFIG_HOME" / "com.hollowfen.modmanager";
    write_file(config_ / "settings.json",
               R"({"dataPath": ")" + data_.string() + R"(", "activeProfileId": "default"})");
    // Mod 4 of the fake database, installed but disabled.
    write_file(data_ / "ModsDisabled" / "ancientruins4_1.0.0.zip",
               local_archive(R"({"modid": "ancientruins4", "name": "Ancient Ruins 4", "version": "1.0.0"})"));
    start();
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
  }

  void start() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        stdfs::create_directories(root_ / v);
        setenv(v, (root_ / v).c_str(), 1);
      }
      const std::string exe = std::string(HFM_BINARY_DIR) + "/bin/hollowfen-mod-manager";
      execl(exe.c_str(), exe.c_str(), "--browser", "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    stdout_fd_ = out[0];
    std::string line;
    char c;
    while (read(stdout_fd_, &c, 1) == 1 && c != '\n') line += c;
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    port_ = std::atoi(line.c_str() + prefix.size());
    token_ = line.substr(line.find("/#token=") + 8);
  }

  Value call(const std::string& command, const std::string& args) {
    Reply r = ipc(port_, token_, command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return parse(r.body);
  }

  std::unique_ptr<hfm::testing::HttpsServer> server_;
  stdfs::path root_, data_, config_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string token_;
};

const Value* member(const Value& v, std::string_view key) { return v.find(key); }
std::string text_of(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->as_string() ? std::string(*m->as_string()) : std::string("<none>");
}

TEST_F(InstallEndToEnd, AModWithTwoDependenciesIsPlannedAndInstalledInOneBatch) {
  EventStream events(port_, token_);
  ASSERT_TRUE(events.wait_for(": connected\n\n"));

  // The card's dependency badge: mod 1 needs mods 2 and 4 (and the game).
  const Value inspected = call("inspect_mod_dependencies_batch", R"({"modids": ["1"]})");
  EXPECT_NE(hfm::json::to_compact(inspected).find("rusticruins2"), std::string::npos)
      << hfm::json::to_compact(inspected);

  const Value detail = call("get_moddb_detail", R"({"modid": "1"})");
  const Value* releases = member(detail, "releases");
  ASSERT_TRUE(releases && releases->as_array() && !releases->as_array()->empty());
  const Value& release = (*releases->as_array())[0];

  const Value plan = call("resolve_mod_install_plan",
                          R"({"modid": "simpleruins1", "modName": "Simple Ruins 1", "release": )" +
                              hfm::json::to_compact(release) + "}");
  EXPECT_EQ(text_of(plan, "primaryModid"), "simpleruins1");
  const Value* rows = member(plan, "dependencies");
  ASSERT_TRUE(rows && rows->as_array());
  std::string download_item, enable_item;
  for (const Value& row : *rows->as_array()) {
    const std::string status = text_of(row, "status"), modid = text_of(row, "modid");
    if (status == "download") {
      EXPECT_EQ(modid, "rusticruins2");
      download_item = R"({"modid": ")" + modid + R"(", "url": ")" + text_of(row, "downloadUrl") +
                      R"(", "filename": ")" + text_of(row, "filename") + R"("})";
    } else {
      EXPECT_EQ(status, "disabled");
      EXPECT_EQ(modid, "ancientruins4");
      enable_item =
          R"({"modid": ")" + modid + R"(", "filename": ")" + text_of(row, "installedFilename") + R"("})";
    }
  }
  ASSERT_EQ(rows->as_array()->size(), 2u) << hfm::json::to_compact(plan);
  ASSERT_FALSE(download_item.empty());
  ASSERT_FALSE(enable_item.empty());
  EXPECT_NE(hfm::json::to_compact(plan).find(R"("gameRequirements":{"game":">=1.18.0"})"), std::string::npos);

  const std::string primary_item = R"({"modid": "simpleruins1", "url": ")" + text_of(plan, "primaryUrl") +
                                   R"(", "filename": ")" + text_of(plan, "primaryFilename") +
                                   R"(", "replaceOldFilename": null})";
  const Value result = call("download_mods_batch", R"({"items": [)" + primary_item + "," + download_item +
                                                       R"(], "enableMods": [)" + enable_item + "]}");
  EXPECT_EQ(hfm::json::to_compact(*member(result, "failed")), "[]");
  EXPECT_EQ(hfm::json::to_compact(*member(result, "enabled")), R"(["ancientruins4"])");
  EXPECT_EQ(member(result, "succeeded")->as_array()->size(), 2u);

  EXPECT_EQ(names_in(data_ / "Mods"),
            (std::vector<std::string>{"ancientruins4_1.0.0.zip", "rusticruins_1.2.0.zip",
                                      "simpleruins_1.1.0.zip"}));
  EXPECT_EQ(names_in(data_ / "ModsDisabled"), std::vector<std::string>{});
  // The active profile records the two downloads and the enabled dependency.
  std::vector<std::string> recorded;
  const Value profiles = parse(read_file(config_ / "profiles.json"));
  ASSERT_TRUE(profiles.as_array());
  for (const Value& p : *profiles.as_array()) {
    if (text_of(p, "id") != "default") continue;
    for (const Value& id : *member(p, "enabledModids")->as_array()) recorded.push_back(*id.as_string());
  }
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"ancientruins4", "rusticruins2", "simpleruins1"}));

  // Progress for both downloads, each ending in one finished event.
  ASSERT_TRUE(events.wait_for(R"("modid":"rusticruins2","filename":"rusticruins_1.2.0.zip")"));
  for (const char* modid : {"simpleruins1", "rusticruins2"}) {
    int progress = 0, finished = 0;
    for (const Value& p : events.payloads("download-progress")) {
      if (text_of(p, "modid") != modid) continue;
      const Value* done = member(p, "done");
      (done && done->as_bool() && *done->as_bool() ? finished : progress)++;
    }
    EXPECT_GE(progress, 1) << modid;
    EXPECT_EQ(finished, 1) << modid;
  }
}

}  // namespace
