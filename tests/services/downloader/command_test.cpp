// The download commands as the page sees them: the events that end each run.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "commands/download_commands.hpp"
#include "fixture.hpp"
#include "foundation/json/json.hpp"
#include "services/settings/settings.hpp"

namespace hfm::downloader::testing {
namespace {

// Runs a command by name against the test server and keeps the progress events it emits. SetUp has
// to finish before the first call: it saves the settings, registers the commands in table_ and
// attaches the listener that fills events_. That list is touched only with mu_ held.
class DownloadCommandTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    routes({file_route("/ok.zip", make_zip()), R"({"path": "/page.zip", "body": "<html>error</html>"})",
            R"({"path": "/gone.zip", "status": 404})"});
    auto config = settings::load_app_settings();
    ASSERT_TRUE(config.ok()) << config.error();
    // A call carries no folder, so the data path is put in the saved settings first.
    settings::AppSettings s;
    s.data_path = fresh_dir("command-data").string();
    ASSERT_TRUE(settings::save_settings(*config, s).ok());
    commands::register_download_commands(table_);
    handle_->attach(
        [this](std::string_view event, std::string payload) {
          if (event != kProgressEvent) return;
          auto p = json::decode_json<DownloadProgress>(payload);
          // A failed ASSERT here returns from the callback alone; the test is marked as failed but
          // runs on.
          ASSERT_TRUE(p.ok()) << payload;
          std::lock_guard guard(mu_);
          events_.push_back(*p);
        },
        [](int) {});
  }
  // The listener captures this, so it is detached before the fixture's members are destroyed.
  void TearDown() override { handle_->detach(); }

  commands::Outcome call(const std::string& name, const std::string& args) {
    // The arguments go in as raw JSON text, and name must be one that SetUp registered.
    commands::Call c(name, std::optional<std::string>(args), handle_);
    return table_.find(name)->run(c);
  }
  // Returns a copy made under the lock, so the caller can read it without holding mu_.
  std::vector<DownloadProgress> closing_events() {
    std::lock_guard guard(mu_);
    std::vector<DownloadProgress> out;
    for (const auto& e : events_) {
      if (e.done) out.push_back(e);
    }
    return out;
  }

  commands::CommandTable table_;
  std::shared_ptr<commands::AppHandle> handle_ =
      std::make_shared<commands::AppHandle>(std::shared_ptr<commands::AppState>(commands::new_app_state()));
  std::mutex mu_;
  std::vector<DownloadProgress> events_;
};

// Every single download ends with exactly one closing event, so the page never keeps a
// failed run as busy: a failure carries the command's own message.
TEST_F(DownloadCommandTest, EverySingleDownloadEndsWithOneClosingEvent) {
  const struct {
    const char* what;
    std::string url, filename;
    std::string error;  // start of the message; empty for success
  } cases[] = {
      {"installed", cdn("/ok.zip"), "m.zip", ""},
      {"streamed, then refused", cdn("/page.zip"), "m.zip", "Downloaded file is not a valid zip archive: "},
      {"refused by status", cdn("/gone.zip"), "m.zip", "Download failed with HTTP 404"},
      {"refused before any request", cdn("/ok.zip"), "m.txt", "Mod filename must end with .zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Without this the second case would find two closing events, its own and the one from the
      // first.
      std::lock_guard guard(mu_);
      events_.clear();
    }
    auto out = call("download_mod", R"({"modid": "m", "url": ")" + c.url + R"(", "filename": ")" +
                                        c.filename + R"(", "replaceOldFilename": null})");
    auto closing = closing_events();
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].modid, "m");
    if (c.error.empty()) {
      EXPECT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(closing[0].error, std::nullopt);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
      // The table holds just the start of a message, while the event must carry the command's
      // error in full.
      EXPECT_EQ(closing[0].error, out.error());
      EXPECT_EQ(closing[0].filename, c.filename);
    }
  }
}

}  // namespace
}  // namespace hfm::downloader::testing
