// The room commands through the table: their keys, the dispatch's refusals and the
// idle answer.
#include "commands/p2p_commands.hpp"

#include <gtest/gtest.h>

#include "commands/app_handle.hpp"

namespace hfm::commands {
namespace {

TEST(P2pCommands, KeysAndIdleAnswers) {
  CommandTable table;
  register_p2p_commands(table);
  auto handle = std::make_shared<AppHandle>(std::shared_ptr<AppState>(new_app_state()));
  auto call = [&](const std::string& name, const std::string& args) {
    Call c(name, std::optional<std::string>(args), handle);
    return table.find(name)->run(c);
  };
  const std::string idle =
      R"({"active":false,"mode":"idle","roomCode":null,"localAddress":null,"connectedPeers":0})";
  EXPECT_EQ(call("get_p2p_status", "{}").value(), idle);
  EXPECT_EQ(call("stop_p2p", "{}").value(), idle);
  EXPECT_TRUE(table.find("start_p2p_host")->async);
  EXPECT_TRUE(table.find("join_p2p_room")->async);
  EXPECT_FALSE(table.find("stop_p2p")->async);

  struct Case {
    const char* name;
    const char* args;
    const char* want;
  };
  const Case refused[] = {
      {"start_p2p_host", R"({"targetPort":65536})", "invalid args `targetPort` for command `start_p2p_host`"},
      {"start_p2p_host", R"({"targetPort":80})", "P2P target port must be between 1024 and 65535"},
      {"join_p2p_room", R"({"roomCode":"x"})", "invalid args `launchGame` for command `join_p2p_room`"},
      {"join_p2p_room", R"({"roomCode":"x","preferredPort":-1,"launchGame":false})",
       "invalid args `preferredPort` for command `join_p2p_room`"},
      {"join_p2p_room", R"({"roomCode":"x","preferredPort":null,"launchGame":false})",
       "Invalid Room Code: expected 'hfm-p2p:' prefix"},
  };
  for (const auto& c : refused) {
    auto got = call(c.name, c.args);
    ASSERT_FALSE(got.ok()) << c.args;
    EXPECT_EQ(got.error().rfind(c.want, 0), 0u) << got.error();
  }
}

}  // namespace
}  // namespace hfm::commands
