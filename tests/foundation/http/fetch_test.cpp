/*
 * Fetches scripted bodies through fetch_to_file and checks the error text, the progress reports
 * and the names left in the target directory. One HttpsServer and its routes serve the whole
 * suite, while every test starts in a fresh dir_. A test takes the small default limits from
 * request(), overrides what its case needs and passes the result on with a new client. The
 * on_progress callback doubles as a probe: it records counts, slows or blocks the writer, or asks
 * for a stop. Callbacks fill plain locals without a lock, so the tests read these only after
 * fetch_to_file has returned.
 */
#include "foundation/http/fetch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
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
  static constexpr std::uint64_t kBig = 8 << 20;    // more than the writer's hand-off holds
  static constexpr std::uint64_t kHuge = 64 << 20;  // more than socket buffers and hand-off together

  // Runs once, before the first test. The body files are written here, outside the stretch in
  // which the failed-write test lowers the file size limit to 1 MiB; under that limit neither file
  // could be written.
  static void SetUpTestSuite() {
    server_ = std::make_unique<HttpsServer>();
    server_->export_env();
    const stdfs::path bodies = hfm::testing::fresh_dir("fetch-bodies");
    const std::string big = (bodies / "big.bin").string(), huge = (bodies / "huge.bin").string();
    hfm::testing::write_file(big, HttpsServer::generated_body(0, kBig));
    hfm::testing::write_file(huge, HttpsServer::generated_body(0, kHuge));
    // Builds one entry of the routes list. The text in `more` is spliced in right after the file
    // name, so it is either empty or starts with a comma. Each entry ends in a comma, so another
    // entry has to follow it.
    auto file_route = [](const char* path, const std::string& file, const std::string& more = "") {
      return R"({"path": ")" + std::string(path) + R"(", "body_file": ")" + file + '"' + more + "},";
    };
    // Several routes differ from a plain download in one respect: /big-short declares 1000 bytes
    // more than its file holds, /declares-over announces 1001 bytes for a body of 10, and
    // /big-stalled sends 1.5 MiB at a time with 30 s between. The entry at the end carries no
    // comma, as JSON requires.
    server_->set_routes(
        R"({"routes": [)" + file_route("/big", big) +
        file_route("/big-chunked", big, R"(, "chunked": true, "chunk_size": 65536)") +
        file_route("/big-short", big, R"(, "content_length": )" + std::to_string(kBig + 1000)) +
        file_route("/big-stalled", big, R"(, "chunk_size": 1572864, "interval_ms": 30000)") +
        file_route("/huge", huge) + R"(
        {"path": "/exact", "body_size": 1000},
        {"path": "/over", "body_size": 1001},
        {"path": "/declares-over", "body_size": 10, "content_length": 1001},
        {"path": "/chunked-over", "body_size": 1001, "chunked": true, "chunk_size": 300},
        {"path": "/missing", "status": 404, "body": "no"},
        {"path": "/slow", "body_size": 100000, "chunk_size": 1000, "interval_ms": 100}]})");
  }
  // Without this the static server_ would live on until static objects are destroyed at process
  // exit.
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { dir_ = hfm::testing::fresh_dir("fetch"); }

  // The defaults fit the small routes: a limit of 1000 bytes lets /exact through and refuses /over
  // by a single byte, and pieces of at most 256 bytes split 1000 bytes into four or more. The
  // target is taken from dir_ at the time of the call, so a loop that renews dir_ must do that
  // first.
  FetchToFile request(std::string_view path) const {
    FetchToFile f;
    f.url = url::parse("https://cdn.hollowfen.net" + std::string(path)).value();
    f.target = dir_ / "file.bin";
    f.max_bytes = 1000;
    f.piece_size = 256;
    f.messages.too_large = "too large";
    return f;
  }
  // A fatal assertion compiles only in a function returning void, so a failed build is recorded
  // with EXPECT_TRUE before the value is taken.
  static HttpClient client() {
    auto built = build_http_client(kUserAgent, 30s, no_redirects());
    EXPECT_TRUE(built.ok()) << built.error();
    return std::move(built).value();
  }

  // The size of the one temporary file in dir_, or -1.
  std::int64_t part_size() const {
    // The target file.bin has another extension and is passed over. The -1 for "none" cannot be
    // confused with an empty temporary file, whose size is 0.
    for (const auto& e : stdfs::directory_iterator(dir_)) {
      if (e.path().extension() == ".part") return static_cast<std::int64_t>(e.file_size());
    }
    return -1;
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
    // A directory for each case, so that a file placed by one case is not taken for a leftover of
    // the next.
    dir_ = hfm::testing::fresh_dir("fetch");
    FetchToFile f = request(c.path);
    f.expected_sha256 = c.expected_sha256;
    std::vector<std::uint64_t> progress;
    f.on_progress = [&](std::uint64_t written, std::optional<std::uint64_t>) { progress.push_back(written); };
    auto fetched = fetch_to_file(client(), f);
    // Nothing past the limit is ever written, and each report follows a written piece.
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_LE(progress[i], 1000u);
      // The counts are unsigned: one lower than its predecessor would wrap to a huge difference
      // and fail here too.
      EXPECT_LE(progress[i] - (i ? progress[i - 1] : 0), 256u);
    }
    if (!c.error) {
      ASSERT_TRUE(fetched.ok()) << fetched.error();
      EXPECT_EQ(fetched->size, 1000u);
      EXPECT_EQ(fetched->declared_size, std::optional<std::uint64_t>(1000));
      // request() does not ask for a hash, so one comes back only where a checksum was given to
      // compare with.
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
  // The finished body stays in the temporary file, and the result owns that file through its temp
  // member.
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
  // The value was moved into an inner scope and destroyed there, so the empty directory shows that
  // destroying the owner is enough to remove the file.
  EXPECT_TRUE(hfm::testing::names_in(dir_).empty());

  auto again = fetch_to_file(client(), f);
  ASSERT_TRUE(again.ok()) << again.error();
  // The caller can still place the file itself; afterwards only the target name is left, with no
  // .part beside it.
  ASSERT_TRUE(again->temp.place(f.target, "place: ").ok());
  EXPECT_EQ(hfm::testing::names_in(dir_), std::vector<std::string>{"file.bin"});
}

TEST_F(FetchTest, AStopRequestEndsTheBodyAndRemovesTheFile) {
  FetchToFile f = request("/slow");
  // Lifts the limit above the 100000 bytes of /slow, so that the stop and not the size ends the
  // transfer. At 1000 bytes every 100 ms the body takes about 10 s, so it is still arriving when
  // the first report asks for the stop.
  f.max_bytes = 1'000'000;
  std::stop_source stop;
  f.stop = stop.get_token();
  f.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) { stop.request_stop(); };
  auto fetched = fetch_to_file(client(), f);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), "Download stopped");
  EXPECT_TRUE(hfm::testing::names_in(dir_).empty());
}

TEST_F(FetchTest, ThePiecesAfterTheReceivingThreadArriveInOrderAndBeforeAnyError) {
  // A slow report holds the writer back, so the receiving side runs ahead until the
  // hand-off is full and meets its end (or its error) with pieces still queued.
  struct Case {
    const char* path;
    std::uint64_t max_bytes;
    const char* error_prefix;        // nullptr: placed
    std::uint64_t last_report_from;  // the last report lies in [from, max_bytes]
  } cases[] = {
      {"/big", kBig, nullptr, kBig},
      // No declared length: the limit is met by the counted bytes, at the last piece.
      {"/big-chunked", kBig - 1, "too large", kBig - 64 * 1024},
      // The connection ends short of the declared length: every byte before that is
      // written and reported first.
      {"/big-short", 2 * kBig, "Error reading download stream: ", kBig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    dir_ = hfm::testing::fresh_dir("fetch");
    FetchToFile f = request(c.path);
    f.max_bytes = c.max_bytes;
    f.piece_size = 64 * 1024;
    f.compute_sha256 = true;
    std::vector<std::uint64_t> progress;
    std::vector<std::int64_t> on_disk;
    f.on_progress = [&](std::uint64_t written, std::optional<std::uint64_t>) {
      progress.push_back(written);
      // Measured inside the report, while the writer waits for it to return, so the file cannot
      // grow between the count and the measurement.
      on_disk.push_back(part_size());
      // 8 MiB in pieces of at most 64 KiB gives 128 reports or more, which holds the writer back
      // for at least 128 ms in all.
      std::this_thread::sleep_for(1ms);
    };
    auto fetched = fetch_to_file(client(), f);
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i) {
      const std::uint64_t before = i ? progress[i - 1] : 0;
      ASSERT_GT(progress[i], before) << i;
      ASSERT_LE(progress[i] - before, f.piece_size) << i;
      // Reported only once written, and nothing unreported is on disk.
      ASSERT_EQ(on_disk[i], static_cast<std::int64_t>(progress[i])) << i;
    }
    // With full pieces, /big-chunked reports 127 * 65536 = 8323072 last: the 128th piece would
    // reach 8388608, one byte above its limit.
    EXPECT_GE(progress.back(), c.last_report_from);
    EXPECT_LE(progress.back(), c.max_bytes);
    if (!c.error_prefix) {
      ASSERT_TRUE(fetched.ok()) << fetched.error();
      EXPECT_EQ(fetched->sha256, codec::sha256_hex(HttpsServer::generated_body(0, kBig)));
      EXPECT_EQ(hfm::testing::read_file(f.target), HttpsServer::generated_body(0, kBig));
    } else {
      ASSERT_FALSE(fetched.ok());
      EXPECT_TRUE(fetched.error().starts_with(c.error_prefix)) << fetched.error();
      EXPECT_TRUE(hfm::testing::names_in(dir_).empty());
    }
  }
}

TEST_F(FetchTest, AFailedWriteEndsTheTransferAtOnceWithItsMessage) {
  // Writes past 1 MiB fail (EFBIG) while the body is still arriving, or while the
  // server holds back the rest of it for longer than the test waits.
  struct sigaction ignore {
  }, old_action{};
  // By default SIGXFSZ ends the process. With the signal ignored, the write call fails with EFBIG
  // instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
  // again without privileges.
  small.rlim_cur = 1 << 20;
  for (const char* path : {"/big", "/big-stalled"}) {
    SCOPED_TRACE(path);
    FetchToFile f = request(path);
    f.max_bytes = kBig;
    f.piece_size = 64 * 1024;
    std::uint64_t last = 0;
    f.on_progress = [&](std::uint64_t written, std::optional<std::uint64_t>) { last = written; };
    // The limit holds for the whole process, so it is in force only around the fetch and lifted
    // before the assertions, which may return early.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto t0 = std::chrono::steady_clock::now();
    auto fetched = fetch_to_file(client(), f);
    const auto took = std::chrono::steady_clock::now() - t0;
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), "Failed to write to temp file: " + std::generic_category().message(EFBIG));
    EXPECT_LT(took, 15s);  // the stalled server sends its next piece after 30 s
    // Sixteen pieces of 64 KiB fill exactly 1048576 bytes. A write that starts there fails, so no
    // piece beyond it may be reported.
    EXPECT_LE(last, 1u << 20);
    EXPECT_TRUE(hfm::testing::names_in(dir_).empty());
  }
  ::sigaction(SIGXFSZ, &old_action, nullptr);
}

TEST_F(FetchTest, AStopRequestWhileTheHandOffIsFullEndsTheTransfer) {
  // The server and its log are shared by the suite; emptied here, the log holds just this transfer
  // when it is counted below.
  server_->clear_log();
  FetchToFile f = request("/huge");
  f.max_bytes = kHuge;
  f.piece_size = 64 * 1024;
  std::stop_source stop;
  f.stop = stop.get_token();
  int reports = 0;
  // The writer stays in its first report until the stop: the receiving side fills the
  // hand-off and waits there.
  f.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) {
    ++reports;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  };
  // Declared after `stop`, so it is joined before the stop source it refers to is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(500ms);
    stop.request_stop();
  });
  auto fetched = fetch_to_file(client(), f);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), "Download stopped");
  // The stop releases the first report; pieces still queued at that moment must be dropped without
  // a report of their own.
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(hfm::testing::names_in(dir_).empty());
  // The transfer was held back: the server could not hand over the whole body.
  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].complete);
  EXPECT_LT(log[0].body_bytes_sent, kHuge);
}

}  // namespace
}  // namespace hfm::http
