/*
 * Drives the reading, saving and generating of serverconfig.json against a real folder on disk.
 * The fixture gives each test an empty server folder; a test puts text in the file, calls a read,
 * a save or the generation, then compares the returned value or error and the bytes left on disk.
 * Checking the bytes matters as much as the result, because a refused save has to leave the old
 * file as it was. Generation runs a fake server executable whose behaviour is chosen through an
 * environment variable, so the fixture clears that variable after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "services/server/server.hpp"
#include "support/fake_game/fake_game.hpp"
#include "support/files.hpp"
#include "support/test_dir.hpp"

namespace hfm::server {
namespace {

namespace stdfs = std::filesystem;

using hfm::testing::read_file;

class ServerConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = hfm::testing::fresh_test_dir("hfm-srvcfg-");
    folder_ = root_ / "HFM_Server";
    stdfs::create_directories(folder_);
  }
  // The variable belongs to the whole test process, so a mode left set would leak into the next
  // test that runs the fake server.
  void TearDown() override {
    ::unsetenv("HFM_FAKE_GENCONFIG");
    stdfs::remove_all(root_);
  }
  // Each call truncates the file, so the table tests can reuse one path. The temporary stream
  // closes at the end of the statement, which flushes the text before the code under test opens
  // the file.
  void write(const std::string& text) {
    std::ofstream(folder_ / "serverconfig.json", std::ios::binary) << text;
  }
  std::string config() { return read_file(folder_ / "serverconfig.json"); }

  stdfs::path root_, folder_;
  const process::Spawner& spawner_ = process::system_spawner();
};

TEST_F(ServerConfig, ReadDefaultsAndFallbacks) {
  // A folder without the file reads as the defaults, not as an error.
  EXPECT_EQ(*read_server_config(folder_), ServerConfigSummary{});
  // Bad values fall back key by key while their good neighbours are kept. In the first row 70000
  // is over 65535 and becomes 42420, -1 becomes 16, and the string "yes" leaves AllowPvP true, yet
  // the empty ServerName is a valid string and stays empty. 4294967296 is one more than 32 bits
  // hold, so WhitelistMode becomes 0, while 4294967295 still fits and is accepted for MaxClients.
  // An array at the top level gives the defaults throughout.
  struct Case {
    const char* file;
    ServerConfigSummary want;
  } cases[] = {
      {R"({"Port":70000,"MaxClients":-1,"Password":null,"AllowPvP":"yes","ServerName":""})",
       {"", 42420, 16, "", true, 0}},
      {R"({"Port":-1,"WhitelistMode":4294967296,"Password":5})", {}},
      {R"({"Port":1.5,"MaxClients":4294967295,"WhitelistMode":2,"Password":"pw","AllowPvP":false})",
       {"Hollowfen Server", 42420, 4294967295u, "pw", false, 2}},
      {R"({"ServerName":"Mine","Port":65535})", {"Mine", 65535, 16, "", true, 0}},
      {"[1,2]", {}},
  };
  for (const Case& c : cases) {
    write(c.file);
    auto got = read_server_config(folder_);
    ASSERT_TRUE(got.ok()) << c.file;
    EXPECT_EQ(*got, c.want) << c.file;
  }
  write("{oops");
  // A search with rfind from position 0 can only match at the start, so this tests the prefix and
  // leaves the parser's own wording open.
  EXPECT_EQ(read_server_config(folder_).error().rfind("Failed to parse serverconfig.json: ", 0), 0u);
}

TEST_F(ServerConfig, SavingTheFormKeepsOtherKeys) {
  write(R"({"Roles":[{"Code":"admin"}],"Port":1,"Password":"old","WorldConfig":{"b":1,"a":2}})");
  // The values are positional: name, port, player limit, password, PvP, whitelist mode. The empty
  // password is written as null, as the expected text below shows, and keys the form does not know
  // (Roles, WorldConfig) survive with their members sorted.
  ServerConfigSummary form{"Mine", 4000, 8, "", false, 1};
  ASSERT_TRUE(save_server_config(folder_, form, std::nullopt, spawner_).ok());
  EXPECT_EQ(config(),
            "{\n  \"AllowPvP\": false,\n  \"MaxClients\": 8,\n  \"Password\": null,\n  \"Port\": 4000,\n"
            "  \"Roles\": [\n    {\n      \"Code\": \"admin\"\n    }\n  ],\n  \"ServerName\": \"Mine\",\n"
            "  \"WhitelistMode\": 1,\n  \"WorldConfig\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}");
  form.password = "secret";
  ASSERT_TRUE(save_server_config(folder_, form, std::nullopt, spawner_).ok());
  EXPECT_EQ(read_server_config(folder_)->password, "secret");

  // Integers beyond 64 bits keep their digits, in the form's saves and the raw ones.
  const std::string big = R"({"Seed":123456789012345678901234567890,"Low":-99999999999999999999})";
  write(big);
  ASSERT_TRUE(save_server_config(folder_, form, std::nullopt, spawner_).ok());
  EXPECT_NE(config().find("\"Seed\": 123456789012345678901234567890"), std::string::npos) << config();
  EXPECT_NE(config().find("\"Low\": -99999999999999999999"), std::string::npos) << config();
  ASSERT_TRUE(save_server_config_raw(folder_, big).ok());
  // The raw save formats what it is given, so the keys come out sorted, Low before Seed, though
  // they were sent the other way round.
  EXPECT_EQ(config(), "{\n  \"Low\": -99999999999999999999,\n  \"Seed\": 123456789012345678901234567890\n}");
}

TEST_F(ServerConfig, SavesThatWouldLoseOrBreakTheFileAreRefused) {
  const std::string kept = R"({"Roles":[1],"Port":1})";
  const std::string too_large = "serverconfig.json exceeds maximum allowed size (2097152 bytes)";
  std::string wide = R"({"Roles":[1],"a":[)";
  for (int i = 0; i < 500'000; ++i) wide += "1,";
  // Replaces the last comma, which would otherwise make the JSON invalid. The text is then about
  // 1,000,000 bytes; with each element on its own line (four spaces, the digit, a comma, a line
  // end) it grows to about 3,500,000, past the limit of 2,097,152.
  wide.back() = ']';
  wide += "}";  // under the limit as sent, over it once formatted
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> raw;  // nullopt: a form save
    ServerConfigSummary form;
    std::string want_prefix;
  } cases[] = {
      {"form over an array", "[1,  2]", std::nullopt, {}, "Existing serverconfig.json ("},
      {"raw text", kept, R"("just text")", {}, "serverconfig.json must hold a JSON object"},
      {"raw null", kept, "null", {}, "serverconfig.json must hold a JSON object"},
      {"raw array", kept, "[true]", {}, "serverconfig.json must hold a JSON object"},
      {"form too large", kept, std::nullopt, {std::string(3'000'000, 'n'), 1, 1, "", true, 0}, too_large},
      {"raw too large once formatted", kept, wide, {}, too_large},
  };
  for (const Case& c : cases) {
    write(c.file);
    Status s = c.raw ? save_server_config_raw(folder_, *c.raw)
                     : save_server_config(folder_, c.form, std::nullopt, spawner_);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().substr(0, c.want_prefix.size()), c.want_prefix) << c.name << ": " << s.error();
    // Compares byte for byte. The two spaces in "[1,  2]" would vanish if the file had been parsed
    // and written again, so even a harmless-looking rewrite fails here.
    EXPECT_EQ(config(), c.file) << c.name;
  }
}

// If an oversized file were treated as absent, the generator or the defaults would overwrite it.
// The missing genconfig-run.txt shows that the server was not run, and the last check that the
// text was not touched.
TEST_F(ServerConfig, AFileOverTheLimitIsNeverTakenForAMissingOne) {
  const auto fake = testing::install_fake_game(root_ / "game");
  const std::string big = R"({"ServerName":")" + std::string(3'000'000, 'n') + R"("})";
  write(big);
  const std::string want = "serverconfig.json exceeds maximum allowed size (2097152 bytes)";
  EXPECT_EQ(ensure_server_config(folder_, fake.server.string(), spawner_).error(), want);
  EXPECT_EQ(read_server_config_raw(folder_, fake.server.string(), spawner_).error(), want);
  EXPECT_EQ(read_server_config(folder_).error(), want);
  EXPECT_FALSE(stdfs::exists(folder_ / "genconfig-run.txt"));
  EXPECT_EQ(config(), big);
}

TEST_F(ServerConfig, TheRawReadRefusesWhatIsNoUtf8TextOrALink) {
  // The byte E9 starts a three-byte sequence in UTF-8, but a quote follows it, so the text is
  // invalid.
  write("{\"ServerName\":\"caf\xe9\"}");
  auto bad = read_server_config_raw(folder_, std::nullopt, spawner_);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("is not valid UTF-8"), std::string::npos) << bad.error();

  hfm::testing::write_file(root_ / "elsewhere.json", R"({"Roles":[1]})");
  // The old file has to go first: a symlink cannot be created over an existing name. The link's
  // target holds good JSON, so the refusal can only come from the link itself.
  stdfs::remove(folder_ / "serverconfig.json");
  stdfs::create_symlink(root_ / "elsewhere.json", folder_ / "serverconfig.json");
  auto linked = read_server_config_raw(folder_, std::nullopt, spawner_);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().rfind("Failed to read serverconfig.json: ", 0), 0u) << linked.error();
}

TEST_F(ServerConfig, SavingTheFormOverBrokenJsonFailsAndKeepsTheFile) {
  write("{\"Roles\": [1], broken");
  Status s = save_server_config(folder_, ServerConfigSummary{}, std::nullopt, spawner_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("serverconfig.json"), std::string::npos) << s.error();
  EXPECT_EQ(config(), "{\"Roles\": [1], broken");
}

TEST_F(ServerConfig, RawReadAndSave) {
  // No file and no executable: the default file is written and returned.
  auto raw = read_server_config_raw(folder_, std::nullopt, spawner_);
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(*raw,
            "{\n  \"AllowPvP\": true,\n  \"MaxClients\": 16,\n  \"Password\": null,\n  \"Port\": 42420,\n"
            "  \"ServerName\": \"Hollowfen Server\",\n  \"WhitelistMode\": 0\n}");
  EXPECT_EQ(config(), *raw);

  // Exactly 2,097,152 bytes, the largest input accepted; it shrinks to "{}" on disk. One more
  // space is refused although the formatted result would be just as small, so the limit applies to
  // the text as sent as well as to the text as written.
  std::string big(2'097'152, ' ');
  big[0] = '{';
  big[1] = '}';
  EXPECT_TRUE(save_server_config_raw(folder_, big).ok());
  EXPECT_EQ(config(), "{}");
  big.push_back(' ');
  EXPECT_EQ(save_server_config_raw(folder_, big).error(),
            "serverconfig.json exceeds maximum allowed size (2097152 bytes)");
  EXPECT_EQ(save_server_config_raw(folder_, "{").error().rfind("Invalid JSON in serverconfig.json: ", 0), 0u);
  EXPECT_TRUE(save_server_config_raw(folder_, R"({"b":1,"a":[]})").ok());
  EXPECT_EQ(config(), "{\n  \"a\": [],\n  \"b\": 1\n}");
}

TEST_F(ServerConfig, GenerationByTheServer) {
  const auto fake = testing::install_fake_game(root_ / "game");
  const std::optional<std::string> exe = fake.server.string();
  // Short times in place of the defaults, so that the row which ends in a timeout does not hold
  // the test up.
  const GenconfigTiming quick{std::chrono::milliseconds(600), std::chrono::milliseconds(20)};
  struct Case {
    const char* mode;
    const char* existing;  // nullptr: no file
    const char* want;      // "" for success
    bool generated;
  } cases[] = {
      {"write", nullptr, "", true},
      {"write", R"({"Roles":[]})", "", true},  // empty Roles: not complete
      {"write", R"({"Roles":[1]})", "", false},
      {"fail", nullptr, "HollowfenServer.exe --genconfig failed to create serverconfig.json", false},
      {"fail", R"({"Roles":"x"})", "", false},  // failed, but a file exists
      {"silent", nullptr, "", false},
      {"hang", nullptr, "Timed out waiting for HollowfenServer --genconfig", false},
  };
  for (const Case& c : cases) {
    // Starting each row from an empty folder keeps an earlier row's config or run record from
    // counting for this one. It also means that the record read after the loop comes from the last
    // row, so that row must be one that runs the server.
    stdfs::remove_all(folder_);
    stdfs::create_directories(folder_);
    if (c.existing) write(c.existing);
    ::setenv("HFM_FAKE_GENCONFIG", c.mode, 1);
    Status s = ensure_server_config(folder_, exe, spawner_, quick);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.want) << c.mode << " " << (c.existing ? c.existing : "-");
    // A row counts as generated only if the server ran and its text ended up in the config; a run
    // record alone is not enough. The existence check comes first, so the config is not read when
    // nothing ran.
    EXPECT_EQ(stdfs::exists(folder_ / "genconfig-run.txt") && config().find("Generated") != std::string::npos,
              c.generated)
        << c.mode;
  }
  // The run: the executable's folder, the arguments in order, every stream on /dev/null.
  EXPECT_EQ(read_file(folder_ / "genconfig-run.txt"),
            "cwd=" + (root_ / "game").string() + "\narg=--dataPath\narg=" + folder_.string() +
                "\narg=--genconfig\nfd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n");

  // No executable, or one that is not the server: nothing runs, no error.
  stdfs::remove_all(folder_);
  // The folder was just removed, so the final check proves that neither call even creates it. The
  // second call passes the game's executable, which is not accepted as the server.
  EXPECT_TRUE(ensure_server_config(folder_, std::nullopt, spawner_, quick).ok());
  EXPECT_TRUE(ensure_server_config(folder_, fake.game.string(), spawner_, quick).ok());
  EXPECT_FALSE(stdfs::exists(folder_));
}

}  // namespace
}  // namespace hfm::server
