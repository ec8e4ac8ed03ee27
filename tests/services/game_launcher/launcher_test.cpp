/*
 * Checks how launch text, memory limit, settings and profile overrides become the command line and
 * environment of a started game. The tokenizer and the heap limit are tested as plain functions;
 * the fixture's tests start a fake game that writes one JSON record per launch, which is read back
 * and compared. Such a test saves settings and perhaps a profile, launches, waits for the record
 * and then ends the game. Ending it matters, because a launcher whose game still runs answers with
 * that process and starts nothing new.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/json/json.hpp"
#include "services/game_launcher/game_launcher.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"
#include "support/fake_game/fake_game.hpp"
#include "support/test_dir.hpp"

namespace hfm::game_launcher {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Quotes group text and are dropped, and an argument that ends up empty disappears. A backslash is
// an ordinary character and does not escape a quote: in the row with \"y the quote opens a quoted
// part, and the argument is a backslash followed by y.
TEST(Tokenizer, QuotesAndUnicodeWhiteSpace) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"-a  -b\t-c", {"-a", "-b", "-c"}},
      {"--name \"two words\"", {"--name", "two words"}},
      {"d\"\"e", {"de"}},
      {"a \"\" b", {"a", "b"}},
      {"x\u3000y\u00a0z\u2028w", {"x", "y", "z", "w"}},
      {"\"in\u3000quotes\"", {"in\u3000quotes"}},
      {"C:\\Games\\x \\\"y", {"C:\\Games\\x", "\\y"}},
      {"\"unclosed rest", {"unclosed rest"}},
      {"caf\u00e9 na\u00efve", {"caf\u00e9", "na\u00efve"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize_launch_args(c.text), c.want) << c.text;
}

// The value is the limit times 1048576, in hex without a prefix, so 3 gives 300000. Zero and no
// value both mean no limit. The largest input gives ffffffff00000, which needs 52 bits, so a
// 32-bit product would lose its upper digits.
TEST(HeapLimit, MebibytesAsLowerCaseHex) {
  EXPECT_EQ(heap_limit_value(std::nullopt), std::nullopt);
  EXPECT_EQ(heap_limit_value(0u), std::nullopt);
  EXPECT_EQ(heap_limit_value(1u), "100000");
  EXPECT_EQ(heap_limit_value(4096u), "100000000");
  EXPECT_EQ(heap_limit_value(3u), "300000");
  EXPECT_EQ(heap_limit_value(4294967295u), "ffffffff00000");
}

using Opt = std::optional<std::string>;

// Arguments left out stay unset, which is not the same as a blank text; the tests use both.
settings::AppSettings app(Opt exe, Opt data = {}, Opt profile_id = {}, Opt args = {}) {
  settings::AppSettings s;
  s.game_exe_path = std::move(exe);
  s.data_path = std::move(data);
  s.active_profile_id = std::move(profile_id);
  s.launch_args = std::move(args);
  return s;
}

// Leaving ram out keeps the limit unset, while 0 is stored as a value.
profiles::ProfileSettings prof(Opt exe_override, std::optional<std::uint32_t> ram = {},
                               Opt args_override = {}) {
  profiles::ProfileSettings p;
  p.exe_path_override = std::move(exe_override);
  p.max_ram_mb = ram;
  p.launch_args_override = std::move(args_override);
  return p;
}

// One launch as the fake game recorded it.
struct Launch {
  bool own_session = false;  // outside our terminal's Ctrl-C
  std::string cwd;
  std::vector<std::string> args;
  std::optional<std::string> heap_limit;
};

class Launcher : public ::testing::Test {
 protected:
  // The heap variable gets a known text before any launch, so a test can tell a value passed on
  // from the parent from one the launcher wrote.
  void SetUp() override {
    root_ = hfm::testing::fresh_test_dir("hfm-launch-");
    fake_ = testing::install_fake_game(root_ / "game", false);
    config_ = root_ / "config";
    stdfs::create_directories(config_);
    ::setenv("DOTNET_GCHeapHardLimit", "inherited", 1);
  }
  void TearDown() override {
    // A test that stops early may leave its game running; it is killed and waited for before its
    // folder is removed.
    if (launcher_.process) {
      (void)launcher_.process->kill();
      (void)launcher_.process->wait();
    }
    ::unsetenv("DOTNET_GCHeapHardLimit");
    ::unsetenv("HFM_FAKE_GAME_SECONDS");
    stdfs::remove_all(root_);
  }

  std::vector<Launch> launches() {
    std::vector<Launch> out;
    std::ifstream in(root_ / "game/launches.jsonl");
    // Before the first launch there is no file; the stream then fails at once and the list stays
    // empty.
    for (std::string line; std::getline(in, line);) {
      auto v = json::json_value_from_str(line);
      // A line caught while the game is still writing it does not parse. It is skipped here, and a
      // later call picks it up whole.
      if (!v.ok()) continue;
      Launch l;
      // A session leader's session id equals its process id, so equality means the game got a
      // session of its own.
      l.own_session = v->find("sid")->as_i64() == v->find("pid")->as_i64();
      l.cwd = v->find("cwd")->get_string();
      for (const auto& a : v->find("args")->get_array()) l.args.emplace_back(a.get_string());
      // Stays null when the game saw no such variable, which differs from an empty value.
      if (const json::Value* h = v->find("env")->find("DOTNET_GCHeapHardLimit"))
        l.heap_limit = h->get_string();
      out.push_back(std::move(l));
    }
    return out;
  }
  // Waits until the fake game has written its record.
  std::vector<Launch> wait_launches(std::size_t n) {
    // 250 rounds of 20 ms give about five seconds. After that the shorter list is returned, so the
    // caller's size check fails instead of the test hanging.
    for (int i = 0; i < 250; ++i) {
      auto got = launches();
      if (got.size() >= n) return got;
      std::this_thread::sleep_for(20ms);
    }
    return launches();
  }
  // The method shares its name with the namespace. A name in front of :: is looked up only among
  // namespaces, types and templates, so settings::AppSettings still resolves.
  void settings(settings::AppSettings s) { ASSERT_TRUE(settings::save_settings(config_, s).ok()); }
  // The id is fixed to "mine", so settings that are to use this profile must name it as the active
  // one.
  void profile(profiles::ProfileSettings ps) {
    profiles::ModProfile p{"mine", "Mine", false, {}, "Custom", std::move(ps)};
    ASSERT_TRUE(profiles::save_profiles(config_, {p}).ok());
  }
  // Waits up to about one second, 100 times 10 ms, for the status to change; otherwise the next
  // launch could still find the old process.
  void kill_game() {
    ASSERT_TRUE(launcher_.process);
    (void)launcher_.process->kill();
    // Reaped by the status query that follows, as in use.
    for (int i = 0; i < 100 && get_game_status(launcher_).running; ++i) std::this_thread::sleep_for(10ms);
  }

  stdfs::path root_, config_;
  testing::FakeGameInstall fake_;
  GameLauncher launcher_;
};

TEST_F(Launcher, ArgumentsFolderAndEnvironment) {
  // The blanks around the path are cut off, and "-ignored" gives way to the profile's own
  // arguments.
  settings(app(" " + fake_.game.string() + " ", "/data folder", "mine", "-ignored"));
  profile(prof({}, 4096, "--mode \"a b\""));
  auto started = launch_game(launcher_, config_);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(started->running);
  auto got = wait_launches(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].own_session);
  EXPECT_EQ(got[0].cwd, (root_ / "game").string());
  // The data folder travels as one argument of its own, so the blank in it needs no quotes.
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"--dataPath", "/data folder", "--mode", "a b"}));
  EXPECT_EQ(got[0].heap_limit, "100000000");

  // Still running: its pid again, nothing new started, and no connect.
  auto joined = join_server(launcher_, config_, "127.0.0.1:42420");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined->pid, started->pid);
  EXPECT_EQ(get_game_status(launcher_), *started);
  kill_game();
  EXPECT_EQ(get_game_status(launcher_), GameStatus{});

  // Joining: the address last, as one argument; limit 0 leaves our variable alone.
  profile(prof({}, 0, ""));
  auto join = join_server(launcher_, config_, "  host.example:42420 ");
  ASSERT_TRUE(join.ok()) << join.error();
  got = wait_launches(2);
  // Exactly two records also show that the join made while the game was running started nothing.
  ASSERT_EQ(got.size(), 2u);
  // A blank override still wins for join_server.
  EXPECT_EQ(got[1].args,
            (std::vector<std::string>{"--dataPath", "/data folder", "--connect", "host.example:42420"}));
  EXPECT_EQ(got[1].heap_limit, "inherited");
  kill_game();

  // A data folder of blanks adds no --dataPath.
  settings(app(fake_.game.string(), "   "));
  ASSERT_TRUE(launch_game(launcher_, config_).ok());
  got = wait_launches(3);
  ASSERT_EQ(got.size(), 3u);
  // These settings name neither a profile nor arguments, so nothing is left for the command line.
  EXPECT_TRUE(got[2].args.empty());
}

TEST_F(Launcher, ChoicesAndRefusals) {
  const std::string spaces = "   ";
  // address is used only when join is true. want holds the whole message, since launch and join
  // word a missing path differently. The row with a NUL gives its length, 5, because a plain C
  // string would end after the first letter.
  struct Case {
    const char* name;
    settings::AppSettings settings;
    std::optional<profiles::ProfileSettings> profile;
    bool join;
    std::string address;
    std::string want;  // "" for a launch
  } cases[] = {
      {"no executable", app({}), std::nullopt, false, "",
       "Hollowfen.exe path is not configured. Please set it in Settings."},
      {"no executable to join", app({}), std::nullopt, true, "h:1",
       "Hollowfen executable path is not configured"},
      {"blank override falls back for launch", app(fake_.game.string(), {}, "mine"), prof(spaces), false, "",
       ""},
      {"blank override wins for join", app(fake_.game.string(), {}, "mine"), prof(spaces), true, "h:1",
       "Hollowfen executable path is not configured"},
      {"256-byte address", app(fake_.game.string()), std::nullopt, true, std::string(256, 'a'), ""},
      {"257-byte address", app(fake_.game.string()), std::nullopt, true, std::string(257, 'a'),
       "Server address is too long"},
      {"address with a quote", app(fake_.game.string()), std::nullopt, true, "a'b",
       "Server address contains invalid characters"},
      {"address like an option", app(fake_.game.string()), std::nullopt, true, "-x",
       "Server address cannot start with '-'"},
      {"NUL in the arguments", app(fake_.game.string(), {}, {}, std::string("a\0b c", 5)), std::nullopt,
       false, "", "Failed to launch Hollowfen: argument contains a NUL character"},
      {"missing file", app((root_ / "nope/Hollowfen").string()), std::nullopt, false, "",
       "Executable not found at '" + (root_ / "nope/Hollowfen").string() + "'"},
  };
  for (const Case& c : cases) {
    // A profile saved for an earlier row must not reach a row that has none.
    stdfs::remove(config_ / "profiles.json");
    settings(c.settings);
    if (c.profile) profile(*c.profile);
    // The two calls part ways on a blank path override: launch_game falls back to the path in the
    // settings, while join_server takes the blank as its path and refuses.
    auto got = c.join ? join_server(launcher_, config_, c.address) : launch_game(launcher_, config_);
    EXPECT_EQ(got.ok() ? "" : got.error(), c.want) << c.name;
    // A game left running would be handed back by the next call and hide that row's own result.
    if (got.ok()) kill_game();
  }
}

TEST_F(Launcher, ForeignExecutableName) {
  // The file exists, so the refusal is due to its name. The message gives that name in lower case.
  std::ofstream(root_ / "Foo.EXE") << "x";
  // Takes the finished launch request directly, so no settings or profiles file is needed.
  auto got = launch_game_process(launcher_, {(root_ / "Foo.EXE").string(), {}, {}, {}, {}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Executable 'foo.exe' is not an expected Hollowfen binary");
  ::setenv("HFM_FAKE_GAME_SECONDS", "0", 1);
  // All three execute bits go, because root may still run a file that has any one of them.
  stdfs::permissions(fake_.game,
                     stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec,
                     stdfs::perm_options::remove);
  got = launch_game_process(launcher_, {fake_.game.string(), {}, {}, {}, {}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Failed to launch Hollowfen: Permission denied");
  // A failed start must leave no process behind, or TearDown and the next launch would take it for
  // a running game.
  EXPECT_FALSE(launcher_.process);
}

}  // namespace
}  // namespace hfm::game_launcher
