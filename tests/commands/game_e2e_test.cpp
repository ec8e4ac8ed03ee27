// The game commands through the built executable in its browser mode, with the fake
// game and dedicated server: the server's console over /events, a console command,
// stopping; the game's launch and status; the log commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "foundation/json/json.hpp"
#include "support/browser_core/browser_core.hpp"
#include "support/fake_game/fake_game.hpp"
#include "support/files.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using hfm::json::Value;

// A parse failure marks the test as failed but does not end it; the caller goes on with a default
// Value.
Value parse(const std::string& text) {
  auto v = hfm::json::json_value_from_str(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value{};
}

using hfm::testing::write_file;

class GameEndToEnd : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running at the same time apart, and
  // remove_all clears what an earlier run with the same id may have left. The settings are written
  // before the core is constructed, so both paths are configured from its first command on.
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("hfm-game-e2e-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
    data_ = root_ / "HollowfenData";
    fake_ = hfm::testing::install_fake_game(root_ / "game");
    write_file(
        root_ / "XDG_CONFIG_HOME/com.hollowfen.modmanager/settings.json",
        R"({"gameExePath": ")" + fake_.game.string() + R"(", "dataPath": ")" + data_.string() + R"("})");
    core_ = std::make_unique<hfm::testing::BrowserCore>(hfm::testing::BrowserCoreOptions{
        .root = root_,
        .env = {{"HFM_FAKE_GAME_SECONDS", "30"}, {"HFM_TEST_OPEN_LOG", (root_ / "opened.txt").string()}}});
  }
  void TearDown() override {
    // The core goes first, so that it is not still using the folder while that is being deleted.
    core_.reset();
    stdfs::remove_all(root_);
  }

  // Posts a command and returns the parsed body. The status defaults to 200; cases that expect a
  // rejection pass 400 and read the error text from the returned string.
  Value call(const std::string& command, const std::string& args = "{}", int status = 200) {
    hfm::testing::HttpReply r = core_->post(command, args);
    EXPECT_EQ(r.status, status) << command << ": " << r.body;
    return parse(r.body);  // an error is a JSON string
  }

  stdfs::path root_, data_;
  hfm::testing::FakeGameInstall fake_;
  std::unique_ptr<hfm::testing::BrowserCore> core_;
};

TEST_F(GameEndToEnd, DedicatedServerConsoleOverEvents) {
  auto events = core_->events();
  // The stream must be connected before the server starts, or its first log lines could be sent
  // with nobody listening.
  ASSERT_TRUE(events->wait_for(": connected"));

  // The form before the first start: defaults, no generation.
  Value form = call("get_server_config");
  EXPECT_EQ(form["port"].as_u64(), 42420u);
  EXPECT_FALSE(stdfs::exists(data_ / "HFM_Server/serverconfig.json"));

  Value status = call("start_dedicated_server", R"({"port": 42431, "maxClients": 4})");
  EXPECT_EQ(status["running"].as_bool(), true);
  EXPECT_EQ(status["port"].as_u64(), 42431u);
  ASSERT_TRUE(status["pid"].is_integer());
  // The generator ran first: the config is complete.
  EXPECT_NE(call("get_server_config_raw").get_string().find("\"Roles\""), std::string::npos);

  ASSERT_TRUE(events->wait_for_event("server-log", 10s, "Fake server listening on port 42431"));
  // The command goes in with outer spaces and a leading slash and comes back as the error line
  // "from the console". The output arrives as an event, not in this reply, hence the wait.
  call("send_server_command", R"({"command": " /err from the console "})");
  auto line = events->wait_for_event("server-log", 10s, "\"line\":\"from the console\"");
  ASSERT_TRUE(line);
  EXPECT_EQ(parse(*line)["isError"].as_bool(), true);

  Value again = call("get_server_status");
  EXPECT_EQ(again["running"].as_bool(), true);
  // An unchanged pid shows that the status describes the process started above and not a new one.
  EXPECT_EQ(again["pid"], status["pid"]);

  Value logs = call("get_server_logs");
  ASSERT_TRUE(logs.is_array());
  EXPECT_GE(logs.get_array().size(), 3u);
  // Oldest first within each stream (the two streams interleave as they arrive).
  std::string first_out;
  // Takes the first line that is not an error, since an error line may come earlier in the list.
  // If there is none, first_out stays empty and the comparison fails.
  for (const Value& l : logs.get_array())
    if (l["isError"].as_bool() == false) {
      first_out = l["line"].get_string();
      break;
    }
  EXPECT_EQ(first_out, "Fake server listening on port 42431");

  Value stopped = call("stop_dedicated_server");
  EXPECT_EQ(stopped["running"].as_bool(), false);
  // The status after stopping still names the port the server ran on.
  EXPECT_EQ(stopped["port"].as_u64(), 42431u);
  EXPECT_TRUE(events->wait_for_event("server-log", 10s, "\"Stopping\""));
  EXPECT_EQ(call("send_server_command", R"({"command": "list"})", 400).get_string(),
            "Dedicated server is not running");
  EXPECT_EQ(call("get_server_status")["running"].as_bool(), false);

  // The form saved over the generated file keeps its other keys.
  call(
      "save_server_config_cmd",
      R"({"summary": {"serverName": "Mine", "port": 42431, "maxClients": 4, "password": "", "allowPvp": false, "whitelistMode": 0}})");
  const std::string raw(call("get_server_config_raw").get_string());
  EXPECT_NE(raw.find("\"WorldConfig\""), std::string::npos);
  EXPECT_NE(raw.find("\"ServerName\": \"Mine\""), std::string::npos);
  // The raw save replaces the whole file. This text holds only Port, so the summary shows 5000
  // together with the default server name; "Mine" from the save before must not survive.
  Value summary = call("save_server_config_raw_cmd", R"({"raw": "{\"Port\": 5000}"})");
  EXPECT_EQ(summary["port"].as_u64(), 5000u);
  EXPECT_EQ(summary["serverName"].get_string(), "Hollowfen Server");
}

TEST_F(GameEndToEnd, ServerStillRunningAtExitIsStopped) {
  Value status = call("start_dedicated_server", R"({"port": 42432, "maxClients": 2})");
  ASSERT_TRUE(status["pid"].is_integer());
  // The pid has to be read before the core ends, and the check above guarantees that the optional
  // holds a number.
  const auto pid = static_cast<pid_t>(*status["pid"].as_i64());
  core_->terminate();
  // The exit hook asked it to stop; it is gone (reaped by the ended core's init).
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
  // Signal 0 delivers nothing and only asks whether the process exists. The loop above allows 100
  // waits of 20 ms, about two seconds, for it to disappear.
  EXPECT_NE(::kill(pid, 0), 0);
  // peek() gives EOF for a missing file as well as an empty one, so this requires that the server
  // really ran and wrote something.
  EXPECT_NE(std::ifstream(data_ / "HFM_Server/server-run.txt").peek(), EOF);
}

TEST_F(GameEndToEnd, AHangingConfigGeneratorHoldsUpNoOtherCommand) {
  // Replaces the core from SetUp, because the generator's behaviour is chosen through the
  // environment given at construction.
  core_ = std::make_unique<hfm::testing::BrowserCore>(
      hfm::testing::BrowserCoreOptions{.root = root_, .env = {{"HFM_FAKE_GENCONFIG", "hang"}}});
  std::atomic<bool> answered{false};
  hfm::testing::HttpReply start;
  // post() returns only with the reply, so the start request waits on its own thread. start is
  // written before answered is set and read only after join(), which makes the plain struct usable
  // across the two threads.
  std::thread starter([&] {
    start = core_->post("start_dedicated_server", R"({"port": 42433, "maxClients": 2})");
    answered = true;
  });
  const stdfs::path pid_file = data_ / "HFM_Server/genconfig.pid";
  // The pid file shows that the generator is running; up to 500 waits of 20 ms give it about ten
  // seconds.
  for (int i = 0; i < 500 && !stdfs::exists(pid_file); ++i) std::this_thread::sleep_for(20ms);
  pid_t generator = 0;
  std::ifstream(pid_file) >> generator;
  // generator stays 0 when the file is missing or holds no number. The check matters for the kill
  // below too, where pid 0 would signal the test's own process group.
  ASSERT_GT(generator, 0);
  // A sync command is answered while the generator still runs.
  EXPECT_EQ(call("get_game_status")["running"].as_bool(), false);
  // Still false after the status reply, which proves that the start request was pending while the
  // other command was answered.
  EXPECT_FALSE(answered);
  ::kill(generator, SIGKILL);
  // Killing the generator is what lets the request finish; it then fails with the message below
  // instead of starting a server.
  starter.join();
  EXPECT_EQ(start.status, 400);
  EXPECT_EQ(parse(start.body).get_string(),
            "HollowfenServer.exe --genconfig failed to create serverconfig.json");
}

TEST_F(GameEndToEnd, PlayAndLogs) {
  EXPECT_EQ(call("get_game_status")["running"].as_bool(), false);
  Value launched = call("launch_game");
  EXPECT_EQ(launched["running"].as_bool(), true);
  Value status = call("get_game_status");
  // The same pid in both replies ties the status to the game just launched.
  EXPECT_EQ(status["pid"], launched["pid"]);
  EXPECT_EQ(call("join_server", R"({"address": "-bad"})", 400).get_string(),
            "Server address cannot start with '-'");

  // The log has one error line that names a mod and no crash log beside it, which leads to
  // lineCount 1, a headline counting one mod, and "somemod" as the first suspect.
  write_file(data_ / "Logs/client-main.log", "[Error] [somemod] Exception: broke\n");
  Value listed = call("list_game_logs");
  ASSERT_EQ(listed.get_array().size(), 1u);
  EXPECT_EQ(listed[0]["relPath"].get_string(), "client-main.log");
  Value content = call("read_game_log", R"({"relPath": "client-main.log"})");
  EXPECT_EQ(content["lineCount"].as_u64(), 1u);
  // A path that climbs out of the log folder is refused as invalid, not reported as a missing
  // file.
  EXPECT_EQ(call("read_game_log", R"({"relPath": "../x.log"})", 400).get_string(), "Invalid log path");
  Value report = call("analyze_crash_logs");
  EXPECT_EQ(report["headline"].get_string(), "No crash log found, but 1 mod logged errors");
  EXPECT_EQ(report["suspects"][0]["modid"].get_string(), "somemod");
  ::kill(static_cast<pid_t>(*launched["pid"].as_i64()), SIGKILL);

  // Opening the folder creates it first when it is missing.
  stdfs::remove_all(data_ / "Logs");
  call("open_logs_folder");
  EXPECT_TRUE(stdfs::is_directory(data_ / "Logs"));
  // opened.txt is the file named in HFM_TEST_OPEN_LOG in SetUp. Its first line is the address
  // handed over for opening, here the folder as a file URI.
  std::ifstream opened(root_ / "opened.txt");
  std::string uri;
  std::getline(opened, uri);
  EXPECT_EQ(uri, "file://" + (data_ / "Logs").string());
}

}  // namespace
