// The inspect_mod_dependencies_batch command: argument decoding and the JSON rows.
#include <gtest/gtest.h>

#include "commands/dependency_commands.hpp"
#include "support/fake_moddb/cdn_server.hpp"

namespace {

using namespace hfm::commands;

// The mod "2" gives a row, while "nosuchmod" gives neither a row nor an error: an unknown mod does
// not fail the batch.
TEST(InspectCommand, DecodesModidsAndWritesRows) {
  hfm::testing::CdnServer server;
  // Exported before the state and the commands are made, so the fake site is already in the
  // environment when they are set up.
  server.server().export_env();
  auto handle = std::make_shared<AppHandle>(std::shared_ptr<AppState>(new_app_state()));
  CommandTable table;
  register_dependency_commands(table);
  const CommandTable::Entry* entry = table.find("inspect_mod_dependencies_batch");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->async);

  struct Case {
    std::string args;
    std::string expect;  // the JSON answer, or the start of the error text
  };
  const Case cases[] = {
      {R"({"modids": []})", "[]"},
      {R"({"modids": ["2", "nosuchmod"]})",
       R"([{"modid":2,"releaseId":22,"modidStr":"rusticruins2","modDependencies":{},"gameRequirements":{"game":">=1.18.0"}}])"},
      {R"({})", "invalid args `modids`"},
      {R"({"modids": "2"})", "invalid args `modids`"},
  };
  for (const Case& c : cases) {
    Call call("inspect_mod_dependencies_batch", std::optional<std::string>(c.args), handle);
    auto out = entry->run(call);
    // An answer must match in full, an error only at its start, as details may follow. A case that
    // ends the wrong way fails too, because its text cannot match the other kind.
    if (out.ok()) {
      EXPECT_EQ(out.value(), c.expect) << c.args;
    } else {
      EXPECT_TRUE(out.error().starts_with(c.expect)) << c.args << ": " << out.error();
    }
  }
}

}  // namespace
