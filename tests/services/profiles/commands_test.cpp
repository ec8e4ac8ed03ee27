// The profile and mod configuration commands as the page calls them: argument keys,
// results in the compact form, and messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/app_handle.hpp"
#include "commands/mod_config_commands.hpp"
#include "commands/profile_commands.hpp"
#include "services/settings/settings.hpp"

namespace hfm::commands {
namespace {

namespace fs = std::filesystem;

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_profile_commands(table_);
    register_mod_config_commands(table_);
    auto dir = settings::load_app_settings();
    ASSERT_TRUE(dir.ok()) << dir.error();
    config_ = dir.value();
    fs::remove_all(config_);
    data_ = fs::path(std::getenv("HOME")) / "commands-data";
    fs::remove_all(data_);
    fs::create_directories(data_);
    settings::AppSettings s;
    s.game_exe_path = "/nowhere/Hollowfen";
    s.data_path = data_.string();
    s.active_profile_id = "default";
    ASSERT_TRUE(settings::save_settings(config_, s).ok());
  }
  Outcome call(const std::string& command, const std::string& args) {
    const auto* entry = table_.find(command);
    if (!entry) return err("no command " + command);
    auto handle = std::make_shared<AppHandle>(std::shared_ptr<AppState>(new_app_state()));
    Call c(command, std::optional<std::string>(args), handle);
    return entry->run(c);
  }
  CommandTable table_;
  fs::path config_, data_;
};

TEST_F(Commands, AnswerWithCompactResults) {
  struct Case {
    const char* command;
    const char* args;
    const char* want_start;  // the answer's JSON, or the message, begins so
    bool ok;
  };
  const Case cases[] = {
      {"list_profiles", "{}", R"([{"id":"default","name":"Default","isBuiltin":true,)", true},
      {"create_profile", R"({"name":" My Pack ","cloneCurrent":false})",
       R"({"id":"my-pack","name":"My Pack","isBuiltin":false,"enabledModids":[],"createdAt":"Custom",)",
       true},
      {"create_profile", R"({"name":"x"})", "invalid args `cloneCurrent` for command `create_profile`",
       false},
      {"rename_profile", R"({"profileId":"my-pack","newName":"Renamed"})", R"([{"id":"default")", true},
      {"rename_profile", R"({"profileId":"nope","newName":"N"})", "Profile 'nope' not found", false},
      {"update_profile_settings",
       R"({"profileId":"my-pack","profileSettings":{"maxRamMb":4096,"notes":"n"}})", R"([{"id":"default")",
       true},
      {"update_profile_settings", R"({"profileId":"my-pack","profileSettings":{"maxRamMb":-1}})",
       "invalid args `profileSettings` for command `update_profile_settings`", false},
      {"switch_profile", R"({"profileId":"vanilla"})", R"({"id":"vanilla","name":"Vanilla",)", true},
      {"snapshot_profile_versions", R"({"profileId":"my-pack"})", R"([{"id":"default")", true},
      {"delete_profile", R"({"profileId":"vanilla"})", "Built-in profiles cannot be deleted", false},
      {"delete_profile", R"({"profileId":"my-pack"})", R"([{"id":"default")", true},
      {"save_mod_config", R"({"relPath":"sub\\a.json","content":"{\"b\":1}"})",
       R"({"relPath":"sub/a.json","filename":"a.json","sizeBytes":12,"content":"{\n  \"b\": 1\n}"})", true},
      {"save_mod_config", R"({"relPath":"../a.json","content":"{}"})", "Invalid config path", false},
      {"list_mod_configs", "{}", R"([{"relPath":"sub/a.json","filename":"a.json","sizeBytes":12,)", true},
  };
  for (const Case& c : cases) {
    Outcome out = call(c.command, c.args);
    ASSERT_EQ(out.ok(), c.ok) << c.command << " " << c.args << ": " << (out.ok() ? out.value() : out.error());
    const std::string& text = out.ok() ? out.value() : out.error();
    EXPECT_EQ(text.rfind(c.want_start, 0), 0u) << c.command << " answered " << text;
  }
  auto s = settings::load_settings(config_);
  EXPECT_EQ(s.value().active_profile_id, "vanilla");
}

}  // namespace
}  // namespace hfm::commands
