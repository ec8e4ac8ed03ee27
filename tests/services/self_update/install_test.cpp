// The lookup and the installation against the fake release site.
#include <gtest/gtest.h>

#include "foundation/json/json.hpp"
#include "services/self_update/handover_fixture.hpp"
#include "support/fake_release/fake_release.hpp"

namespace hfm::self_update::test {
namespace {

using hfm::testing::FakeReleaseSite;

const std::string kApi = "/repos/hollowfen/hollowfen-mod-manager/releases/latest";

// Exact, or the parts before and after a "*" at either end of the message.
::testing::AssertionResult matches(const std::string& message, std::string_view pattern) {
  const auto star = pattern.find('*');
  const bool ok = star == std::string_view::npos ? message == pattern
                                                 : message.starts_with(pattern.substr(0, star)) &&
                                                       message.ends_with(pattern.substr(star + 1));
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << message << "\" does not match \"" << pattern << "\"";
}

FakeReleaseSite& site() {
  static FakeReleaseSite s;
  return s;
}

TEST(CheckAppUpdate, DescribesTheLatestRelease) {
  site().publish(
      R"({"tag": "v1.3.0", "body": "Fixes.\n", "assets": [{"name": "hfm-linux-x64.zip", "text": "z"},
                     {"name": "hfm-windows-x64.zip", "text": "w"}]})");
  auto info = check_app_update();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(
      json::encode_compact(info.value()),
      R"({"currentVersion":"1.2.5","latestVersion":"1.3.0","updateAvailable":true,"releaseNotes":"Fixes.\n",)"
      R"("htmlUrl":"https://github.com/hollowfen/hollowfen-mod-manager/releases/tag/v1.3.0",)"
      R"("downloadUrl":"https://github.com/hollowfen/hollowfen-mod-manager/releases/download/v1.3.0/hfm-linux-x64.zip"})");
}

TEST(CheckAppUpdate, FailuresOfTheLookup) {
  const std::string release = R"({"tag": "v1.3.0"})";
  struct Case {
    std::string routes;
    const char* message;
  } cases[] = {
      {R"([{"host": "api.github.com", "path": "/repos/*", "status": 503}])",
       "GitHub API returned HTTP 503 Service Unavailable"},
      {R"([{"host": "api.github.com", "path": "/repos/*", "status": 599}])",
       "GitHub API returned HTTP 599 <unknown status code>"},
      {R"([{"host": "api.github.com", "path": "/repos/*", "body": "{", "content_length": 3145728}])",
       "GitHub release metadata exceeds size limit"},
      {R"([{"host": "api.github.com", "path": "/repos/*", "body_size": 2097153, "no_content_length": true}])",
       "GitHub release metadata exceeds size limit"},
      {R"([{"host": "api.github.com", "path": "/repos/*", "body": "<html>"}])",
       "Failed to parse GitHub release JSON: *"},
      {R"([{"host": "api.github.com", "path": "/repos/*", "body": "{\"tag_name\": \"v1\"}", "content_length": 100}])",
       "Failed to read GitHub release response: *"},
      // Five redirects on the API host: the fifth is refused (the first address counts).
      {R"([{"host": "api.github.com", "path": "/repos/*", "redirect": "/hop/4"},
           {"host": "api.github.com", "path": "/hop/*", "handler": "redirect_countdown"}])",
       "GitHub request failed: *Too many HTTP redirects"},
      {R"([{"host": "api.github.com", "path": "/repos/*", "redirect": "https://github.com/elsewhere"}])",
       "GitHub request failed: *Blocked redirect to untrusted or insecure URL"},
  };
  for (const auto& c : cases) {
    site().publish(release, c.routes);
    auto info = check_app_update();
    ASSERT_FALSE(info.ok()) << c.routes;
    EXPECT_TRUE(matches(info.error(), c.message));
  }
  // Four redirects are followed.
  site().publish(release, R"([{"host": "api.github.com", "path": "/repos/*", "redirect": "/hop/3"},
      {"host": "api.github.com", "path": "/hop/*", "handler": "redirect_countdown", "final_body": "{\"tag_name\": \"v2.0.0\"}"}])");
  auto followed = check_app_update();
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->latest_version, "2.0.0");
}

class InstallUpdateTest : public HandOverTest {
 protected:
  fsys::path base() const { return tmp_.path() / "base"; }
  int staging_dirs() const {
    if (!fsys::exists(base())) return 0;
    int n = 0;
    for (const auto& e : fsys::directory_iterator(base()))
      n += e.path().filename().string().starts_with("hfm-update-");
    return n;
  }
  fsys::path only_staging_dir() const { return fsys::directory_iterator(base())->path(); }
};

TEST_F(InstallUpdateTest, APublishedReleaseIsVerifiedStagedAndRestartsAsTheNewVersion) {
  const fsys::path zip = package_release(tmp_.path(), "1.3.0");
  site().publish(R"({"tag": "v1.3.0", "assets": [{"name": "hfm-linux-x64.zip", "digest": "none", "file": ")" +
                 zip.string() + R"("}]})");
  Status st = install_update(base(), " v1.3.0 ", self());
  ASSERT_TRUE(st.ok()) << st.error();
  parent_.end();
  ASSERT_TRUE(wait_started("1.3.0")) << started();
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.3.0");
  EXPECT_TRUE(wait_until([&] { return staging_dirs() == 0; }));
}

TEST_F(InstallUpdateTest, AWrongChecksumIsRefusedWithNothingReplaced) {
  const fsys::path zip = package_release(tmp_.path(), "1.3.0");
  site().publish(
      R"({"tag": "v1.3.0", "sums": "wrong", "assets": [{"name": "hfm-linux-x64.zip", "digest": "none", "file": ")" +
      zip.string() + R"("}]})");
  Status st = install_update(base(), std::nullopt, self());
  EXPECT_EQ(st.error(), "Update SHA-256 verification failed; aborting installation");
  // The attempt's folder stays, without the unverified bytes under the staged name.
  ASSERT_EQ(staging_dirs(), 1);
  EXPECT_TRUE(fsys::is_empty(only_staging_dir()));
  parent_.end();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(started(), "");
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.2.5");
}

TEST_F(InstallUpdateTest, RefusalsBeforeAndDuringTheDownload) {
  const std::string asset = R"({"name": "hfm-linux-x64.zip", "text": "zip bytes")";
  struct Case {
    std::string release;
    std::optional<std::string> expected_version;
    const char* message;
    int staging_dirs;
  } cases[] = {
      {R"({"tag": "v1.3.0", "sums": "none", "assets": [)" + asset + R"(, "digest": "none"}]})", std::nullopt,
       "Release is missing SHA-256 checksum metadata; refusing unverified update", 0},
      {R"({"tag": "v1.3.0", "assets": [)" + asset + R"(, "digest": "sha256:)" + std::string(64, 'a') +
           R"("}]})",
       std::nullopt, "Release SHA-256 metadata mismatch between GitHub API and SHA256SUMS.txt", 0},
      {R"({"tag": "v1.3.0", "assets": [)" + asset + "}]}", "1.3.1",
       "Update version mismatch (expected v1.3.1, found v1.3.0)", 0},
      {R"({"tag": "v1.3.0", "assets": [{"name": "hfm-windows-x64.zip", "text": "w"}, {"name": "Setup.exe", "text": "e"}]})",
       std::nullopt, "Latest release does not contain a supported Linux update asset", 0},
      {R"({"tag": "v1.3.0", "sums_delivery": {"content_length": 65537}, "assets": [)" + asset + "}]}",
       std::nullopt, "SHA256SUMS.txt exceeds size limit", 0},
      {R"({"tag": "v1.3.0", "sums": {"text": ")" + std::string(65537, '#') +
           R"("}, "sums_delivery": {"no_content_length": true}, "assets": [)" + asset + "}]}",
       std::nullopt, "SHA256SUMS.txt exceeds size limit", 0},
      {R"({"tag": "v1.3.0", "sums_delivery": {"body_base64": "/w=="}, "assets": [)" + asset + "}]}",
       std::nullopt, "SHA256SUMS.txt is not valid UTF-8", 0},
      {R"({"tag": "v1.3.0", "sums_delivery": {"status": 404}, "assets": [)" + asset + "}]}", std::nullopt,
       "SHA256SUMS.txt download failed with HTTP 404 Not Found", 0},
      {R"({"tag": "v1.3.0", "assets": [)" + asset + R"(, "delivery": {"content_length": 157286401}}]})",
       std::nullopt, "Update archive exceeds maximum allowed size", 1},
      {R"({"tag": "v1.3.0", "assets": [)" + asset + R"(, "delivery": {"status": 500}}]})", std::nullopt,
       "Update download failed with HTTP 500 Internal Server Error", 1},
      {R"({"tag": "v1.3.0", "assets": [)" + asset + R"(, "delivery": {"reset_after": 3}}]})", std::nullopt,
       "Failed reading update stream: *", 1},
  };
  for (const auto& c : cases) {
    fsys::remove_all(base());
    site().publish(c.release);
    Status st = install_update(base(), c.expected_version, self());
    ASSERT_FALSE(st.ok()) << c.release;
    EXPECT_TRUE(matches(st.error(), c.message)) << c.release;
    EXPECT_EQ(staging_dirs(), c.staging_dirs) << c.release;
  }
  EXPECT_EQ(read_text(install_ / "hollowfen-window.so"), "window 1.2.5");
}

}  // namespace
}  // namespace hfm::self_update::test
