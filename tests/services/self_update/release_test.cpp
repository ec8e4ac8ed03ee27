// The reading of the release JSON: tag and version, release page, asset choice, digests,
// and the host test of the lookup's redirects.
#include <gtest/gtest.h>

#include "foundation/json/json.hpp"
#include "services/self_update/self_update.hpp"

namespace hfm::self_update {
namespace {

constexpr std::string_view kRepo = "hollowfen/hollowfen-mod-manager";
const std::string kDownload = "https://github.com/hollowfen/hollowfen-mod-manager/releases/download/v1.3.0/";
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

LatestRelease read(std::string_view json_text, const AssetRules& rules = kLinuxAssets) {
  auto v = json::json_value_from_str(json_text);
  EXPECT_TRUE(v.ok()) << json_text;
  return read_release(v.value(), kRepo, rules);
}

TEST(ReleaseVersion, TagsGiveVersionAndUpdateTest) {
  struct Case {
    const char* release;
    const char* latest;
    bool available;
  } cases[] = {
      {R"({"tag_name": "v1.3.0"})", "1.3.0", true},
      {R"({"tag_name": "vv1.3.0"})", "1.3.0", true},
      {R"({"tag_name": "1.2.5"})", "1.2.5", false},
      {R"({"tag_name": "v1.2.5"})", "1.2.5", false},
      {R"({"tag_name": "v1.2.4"})", "1.2.4", false},
      {R"({"tag_name": "1.2.5-beta.1"})", "1.2.5-beta.1", false},
      {R"({"tag_name": "1.2.6-beta.1"})", "1.2.6-beta.1", true},
      {R"({"tag_name": "V1.3.0"})", "V1.3.0", true},  // not semver: compared as text
      {R"({"tag_name": "1.3"})", "1.3", true},
      {R"({"tag_name": "1.2"})", "1.2", true},  // differs as text, though numerically older
      {R"({"tag_name": 13})", "0.0.0", false},
      {R"({})", "0.0.0", false},
      {R"([1, 2])", "0.0.0", false},
  };
  for (const auto& c : cases) {
    LatestRelease r = read(c.release);
    EXPECT_EQ(r.latest_version, c.latest) << c.release;
    EXPECT_EQ(r.update_available, c.available) << c.release;
  }
}

TEST(ReleaseVersion, PageAddressFallsBackUnlessOnTheRepositoryPage) {
  const std::string fallback = "https://github.com/hollowfen/hollowfen-mod-manager/releases";
  struct Case {
    const char* html_url;
    std::string expected;
  } cases[] = {
      {"https://github.com/hollowfen/hollowfen-mod-manager/releases/tag/v1.3.0",
       "https://github.com/hollowfen/hollowfen-mod-manager/releases/tag/v1.3.0"},
      {"https://github.com/Hollowfen/Hollowfen-Mod-Manager/releases/tag/v1.3.0",
       "https://github.com/Hollowfen/Hollowfen-Mod-Manager/releases/tag/v1.3.0"},
      {"http://github.com/hollowfen/hollowfen-mod-manager/releases/tag/v1.3.0", fallback},
      {"https://evil.example/hollowfen/hollowfen-mod-manager/releases", fallback},
      {"https://github.com/hollowfen/other/releases/tag/v1.3.0", fallback},
      {"https://github.com/hollowfen/hollowfen-mod-manager-fork/releases", fallback},
      {"not a url", fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(std::string(R"({"html_url": ")") + c.html_url + "\"}").html_url, c.expected) << c.html_url;
  }
  EXPECT_EQ(read(R"({"html_url": 5})").html_url, fallback);
  EXPECT_EQ(read(R"({"body": "notes\r\n"})").release_notes, "notes\r\n");
  EXPECT_EQ(read(R"({"body": null})").release_notes, std::nullopt);
}

std::string asset(std::string_view name, std::string_view url_name = {}, std::string_view digest = {}) {
  std::string out = R"({"name": ")" + std::string(name) + R"(", "browser_download_url": ")" + kDownload +
                    std::string(url_name.empty() ? name : url_name) + "\"";
  if (!digest.empty()) out += R"(, "digest": ")" + std::string(digest) + "\"";
  return out + "}";
}

TEST(ReleaseAssets, ChoiceFollowsThePlatformTable) {
  const std::string off_repo =
      R"({"name": "hfm-linux-x64.zip", "browser_download_url": "https://github.com/other/repo/releases/download/v1/hfm-linux-x64.zip"})";
  struct Case {
    std::string assets;
    const AssetRules* rules;
    const char* chosen;  // "" for none
  } cases[] = {
      {asset("other.zip") + "," + asset("HFM-Linux-X64.ZIP"), &kLinuxAssets, "HFM-Linux-X64.ZIP"},
      {asset("HFM-Linux-X64.ZIP") + "," + asset("other.zip"), &kLinuxAssets, "HFM-Linux-X64.ZIP"},
      // The other platform's asset and installers are never chosen here.
      {asset("hfm-windows-x64.zip") + "," + asset("Setup.exe") + "," + asset("hfm.msi"), &kLinuxAssets, ""},
      {asset("hfm-windows-x64.zip") + "," + asset("source.zip"), &kLinuxAssets, "source.zip"},
      {off_repo + "," + asset("other.zip"), &kLinuxAssets, "other.zip"},
      {R"({"name": "hfm-linux-x64.zip"})", &kLinuxAssets, ""},
      {asset("zip") + "," + asset(".zip"), &kLinuxAssets, ".zip"},
      // The Windows table as the release site's metadata is read there.
      {asset("other.zip") + "," + asset("hfm-windows-x64.zip"), &kWindowsAssets, "hfm-windows-x64.zip"},
      {asset("hfm.msi") + "," + asset("Setup.EXE"), &kWindowsAssets, "Setup.EXE"},
      {asset("hfm.msi"), &kWindowsAssets, "hfm.msi"},
      {asset("hfm-linux-x64.zip"), &kWindowsAssets, "hfm-linux-x64.zip"},
  };
  for (const auto& c : cases) {
    LatestRelease r = read(R"({"assets": [)" + c.assets + "]}", *c.rules);
    EXPECT_EQ(r.asset_name, c.chosen) << c.assets;
    EXPECT_EQ(r.download_url.has_value(), *c.chosen != '\0') << c.assets;
    if (*c.chosen) {
      EXPECT_EQ(*r.download_url, kDownload + c.chosen);
    }
  }
}

TEST(ReleaseAssets, ChecksumListAndDigestOfTheChosenAsset) {
  LatestRelease r =
      read(R"({"tag_name": "v1.3.0", "assets": [)" + asset("sha256sums.TXT", "first") + "," +
           asset("SHA256SUMS.txt") + "," + asset("hfm-linux-x64.zip", {}, "sha256:" + kHex) + "]}");
  EXPECT_EQ(r.checksums_url, kDownload + "SHA256SUMS.txt");
  EXPECT_EQ(r.asset_sha256, kHex);

  LatestRelease only_sums = read(R"({"tag_name": "v1.3.0", "assets": [)" + asset("SHA256SUMS.txt") + "]}");
  EXPECT_EQ(only_sums.download_url, std::nullopt);
  EXPECT_EQ(only_sums.asset_name, "");
  EXPECT_TRUE(only_sums.update_available);
}

TEST(ReleaseAssets, DigestMustBeLowerCasePrefixAndSixtyFourHexDigits) {
  std::string upper = kHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string digest_json;
    std::optional<std::string> expected;
  } cases[] = {
      {"\"sha256:" + kHex + "\"", kHex},          {"\"  sha256:" + upper + "\\n\"", kHex},
      {"\"SHA256:" + kHex + "\"", std::nullopt},  {"\"sha256:" + kHex.substr(1) + "\"", std::nullopt},
      {"\"sha256:" + kHex + "0\"", std::nullopt}, {"\"sha256:" + kHex.substr(1) + "g\"", std::nullopt},
      {"\"sha512:" + kHex + "\"", std::nullopt},  {"42", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = json::json_value_from_str(R"({"digest": )" + c.digest_json + "}");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(parse_asset_digest(v.value()), c.expected) << c.digest_json;
  }
}

TEST(ReleaseApiRedirect, OnlyPlainHttpsToTheApiHost) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.github.com/repos/x", true},
      {"https://API.GitHub.com./repos/x", true},
      {"https://api.github.com../x", true},
      {"http://api.github.com/x", false},
      {"https://user@api.github.com/x", false},
      {"https://u:p@api.github.com/x", false},
      {"https://github.com/x", false},
      {"https://api.github.com.evil.example/x", false},
      {"https://objects.githubusercontent.com/x", false},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(allow_release_api_redirect(u.value()), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace hfm::self_update
