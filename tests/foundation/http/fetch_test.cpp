#include "foundation/http/fetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "foundation/codec/sha256.hpp"
#include "support/files.hpp"
#include "support/https_server/https_server.hpp"

namespace hfm::http {
namespace {

using namespace std::chrono_literals;
using hfm::testing::HttpsServer;
namespace stdfs = std::filesystem;

class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<HttpsServer>();
    server_->export_env();
    server_->set_routes(R"({"routes": [
        {"path": "/exact", "body_size": 1000},
        {"path": "/over", "body_size": 1001},
        {"path": "/declares-over", "body_size": 10, "content_length": 1001},
        {"path": "/chunked-over", "body_size": 1001, "chunked": true, "chunk_size": 300},
        {"path": "/missing", "status": 404, "body": "no"},
        {"path": "/slow", "body_size": 100000, "chunk_size": 1000, "interval_ms": 100}]})");
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { dir_ = hfm::testing::fresh_dir("fetch"); }

  FetchToFile request(std::string_view path) const {
    FetchToFile f;
    f.url = url::parse("https://cdn.hollowfen.net" + std::string(path)).value();
    f.target = dir_ / "file.bin";
    f.max_bytes = 1000;
    f.piece_size = 256;
    f.messages.too_large = "too large";
    return f;
  }
  static HttpClient client() {
    auto built = build_http_client(kUserAgent, 30s, no_redirects());
    EXPECT_TRUE(built.ok()) << built.error();
    return std::move(built).value();
  }

  static std::unique_ptr<HttpsServer> server_;
  stdfs::path dir_;
};
std::unique_ptr<HttpsServer> FetchTest::server_;

TEST_F(FetchTest, PlacesTheBodyOnlyWhenItPassesEveryCheck) {
  const std::string body = HttpsServer::generated_body(0, 1000);
  struct Case {
    const char* path;
    std::optional<std::string> expected_sha256;
    const char* error;  // nullptr: placed
  } cases[] = {
      {"/exact", codec::sha256_hex(body), nullptr},
      {"/exact", std::nullopt, nullptr},
      {"/over", std::nullopt, "too large"},
      {"/declares-over", std::nullopt, "too large"},
      {"/chunked-over", std::nullopt, "too large"},
      {"/missing", std::nullopt, "Download failed with HTTP 404 Not Found"},
      {"/exact", std::string(64, '0'), "Downloaded file does not match its SHA-256 checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    FetchToFile f = request(c.path);
    f.expected_sha256 = c.expected_sha256;
    std::vector<std::uint64_t> progress;
    f.on_progress = [&](std::uint64_t written, std::optional<std::uint64_t>) { progress.push_back(written); };
    auto fetched = fetch_to_file(client(), f);
    // Nothing past the limit is ever written, and each report follows a written piece.
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_LE(progress[i], 1000u);
      EXPECT_LE(progress[i] - (i ? progress[i - 1] : 0), 256u);
    }
    if (!c.error) {
      ASSERT_TRUE(fetched.ok()) << fetched.error();
      EXPECT_EQ(fetched->size, 1000u);
      EXPECT_EQ(fetched->declared_size, std::optional<std::uint64_t>(1000));
      EXPECT_EQ(fetched->sha256.has_value(), c.expected_sha256.has_value());
      EXPECT_EQ(hfm::testing::read_file(f.target), body);
      EXPECT_EQ(hfm::testing::names_in(dir_), std::vector<std::string>{"file.bin"});
      EXPECT_EQ(progress.back(), 1000u);
    } else {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.error(), c.error);
      EXPECT_TRUE(hfm::testing::names_in(dir_).empty());  // the temporary file is gone
    }
  }
}

TEST_F(FetchTest, AnUnplacedFileIsHandedBackAndRemovedWhenDropped) {
  FetchToFile f = request("/exact");
  f.place = false;
  f.compute_sha256 = true;
  auto fetched = fetch_to_file(client(), f);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->sha256, codec::sha256_hex(HttpsServer::generated_body(0, 1000)));
  const stdfs::path temp = fetched->temp.path();
  EXPECT_EQ(temp.parent_path(), dir_);
  EXPECT_TRUE(temp.filename().string().starts_with(".file.bin."));
  EXPECT_TRUE(temp.filename().string().ends_with(".part"));
  EXPECT_FALSE(stdfs::exists(f.target));
  EXPECT_EQ(hfm::testing::read_file(temp).size(), 1000u);
  { auto dropped = std::move(fetched).value(); }
  EXPECT_TRUE(hfm::testing::names_in(dir_).empty());

  auto again = fetch_to_file(client(), f);
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(again->temp.place(f.target, "place: ").ok());
  EXPECT_EQ(hfm::testing::names_in(dir_), std::vector<std::string>{"file.bin"});
}

TEST_F(FetchTest, AStopRequestEndsTheBodyAndRemovesTheFile) {
  FetchToFile f = request("/slow");
  f.max_bytes = 1'000'000;
  std::stop_source stop;
  f.stop = stop.get_token();
  f.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) { stop.request_stop(); };
  auto fetched = fetch_to_file(client(), f);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), "Download stopped");
  EXPECT_TRUE(hfm::testing::names_in(dir_).empty());
}

}  // namespace
}  // namespace hfm::http
