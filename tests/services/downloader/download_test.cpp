/*
 * Runs the downloader against the local HTTPS test server and checks what a run leaves behind: its
 * result, its progress events and the files in the data folder. A test sets up routes, calls run
 * with an item, then compares the EventLog and the Mods folder with what it expects. Refused
 * input, size limits, broken transfers, redirects and replaced archives are covered this way. Two
 * tests need no server: one calls remove_replaced_archive directly, the other checks how the
 * records are read from and written to JSON.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "services/downloader/downloader.hpp"
#include "services/downloader/replace.hpp"

namespace hfm::downloader::testing {
namespace {

BatchDownloadItem item(std::string url, std::string filename = "mod.zip",
                       std::optional<std::string> replace = std::nullopt) {
  return BatchDownloadItem{"m", std::move(url), std::move(filename), std::move(replace)};
}

// Names a Mods folder below a fresh data folder but does not create it, so a test can tell whether
// a run did.
class DownloadTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    data_ = fresh_dir("data");
    mods_ = data_ / "Mods";
  }
  // On success the result holds the installed file name, on failure the message. The default
  // flavour is Single, which sends no closing event for a failed run; tests that want one pass
  // Batch.
  Result<std::string> run(const BatchDownloadItem& it, Flavour flavour = Flavour::Single,
                          DownloadOptions options = {}) {
    return download_mod_archive(events_.sink(), data_, it, flavour, options);
  }
  stdfs::path data_, mods_;
  EventLog events_;
};

TEST_F(DownloadTest, RefusesOutsideValuesBeforeAnyRequestOrFile) {
  const struct {
    BatchDownloadItem item;
    std::string message;
  } cases[] = {
      {item("https://github.com/a.zip"), "Mod download URL must originate from *.hollowfen.net"},
      {item("http://cdn.hollowfen.net/a.zip"), "Only https:// URLs are allowed"},
      {item("https://user@cdn.hollowfen.net/a.zip"), "URLs with embedded credentials are not allowed"},
      {item(cdn("/a.zip"), " mod.zip"), "Invalid mod filename"},
      {item(cdn("/a.zip"), "sub/mod.zip"), "Mod filename cannot contain path separators"},
      {item(cdn("/a.zip"), "CON.zip"), "Mod filename uses a reserved system name"},
      {item(cdn("/a.zip"), "mod.rar"), "Mod filename must end with .zip"},
      {item(cdn("/a.zip"), "mod.zip", "..\\old.zip"), "Mod filename cannot contain path separators"},
      {item(cdn("/a.zip"), "mod.zip", "old.zip "), "Invalid mod filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.url + " " + c.item.filename);
    auto r = run(c.item, Flavour::Batch);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(request_count(), 0u);
  EXPECT_FALSE(stdfs::exists(mods_));
  // The batch flavour ends every run with one failure event.
  auto ev = events_.all();
  // Nine refused items must give nine events in total.
  ASSERT_EQ(ev.size(), std::size(cases));
  EXPECT_EQ(ev[0], (DownloadProgress{"m", "mod.zip", 0, std::nullopt, true, cases[0].message}));
}

TEST_F(DownloadTest, InstallsTheArchiveReplacingATargetAndReportsEveryChunk) {
  const std::string archive = make_zip();
  routes({file_route("/a.zip", archive)});
  write_file(mods_ / "mod.zip", "older copy");
  auto r = run(item(cdn("/a.zip")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "mod.zip");
  EXPECT_EQ(read_file(mods_ / "mod.zip"), archive);
  EXPECT_EQ(names_in(mods_), std::vector<std::string>{"mod.zip"});  // no .part left behind
  auto ev = events_.all();
  ASSERT_GE(ev.size(), 2u);
  // The bound stops one short, since the last event is the closing one and is checked separately.
  for (std::size_t i = 0; i + 1 < ev.size(); ++i) {
    EXPECT_FALSE(ev[i].done);
    EXPECT_EQ(ev[i].total_bytes, archive.size());
  }
  EXPECT_EQ(ev.back(),
            (DownloadProgress{"m", "mod.zip", archive.size(), archive.size(), true, std::nullopt}));
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].header("range"), std::nullopt);
  EXPECT_EQ(log[0].header("user-agent"), "HollowfenModManager/1.2.5");
}

TEST_F(DownloadTest, LargeBodiesArriveInPiecesOfAtMost64KiB) {
  zip::MemorySink sink;
  zip::Writer w(sink);
  zip::EntryOptions stored;
  // Method 0 stores the entry uncompressed, so the archive stays larger than its 300000 bytes of
  // data and at 65536 bytes a piece needs at least five pieces.
  stored.method = 0;
  ASSERT_TRUE(w.add_entry("data.bin", hfm::testing::HttpsServer::generated_body(0, 300000), stored).ok());
  ASSERT_TRUE(w.finish().ok());
  const std::string archive = sink.take();
  routes({file_route("/big.zip", archive, R"(, "no_content_length": true)")});
  ASSERT_TRUE(run(item(cdn("/big.zip"))).ok());
  auto ev = events_.all();
  std::uint64_t previous = 0;
  for (const auto& e : ev) {
    // The counts are unsigned and cumulative. One that fell below the previous count would wrap
    // round to a huge difference and fail here too.
    EXPECT_LE(e.bytes_received - previous, kProgressChunk);
    previous = e.bytes_received;
    if (!e.done) {
      EXPECT_EQ(e.total_bytes, std::nullopt);  // no Content-Length: unknown total
    }
  }
  EXPECT_EQ(ev.back().total_bytes, archive.size());
  EXPECT_EQ(read_file(mods_ / "mod.zip"), archive);
}

TEST_F(DownloadTest, ReportsEveryChunkAsItIsWritten) {
  // Eight 1 KiB pieces 100 ms apart: one progress event each, none held back or merged
  // (the body is no archive; only its progress matters here).
  routes({R"({"path": "/slow.bin", "body_size": 8192, "chunk_size": 1024, "interval_ms": 100})"});
  (void)run(item(cdn("/slow.bin")));
  std::vector<std::uint64_t> counts;
  // The run fails because the body is no archive, and the Single flavour adds no closing event for
  // that, so the list holds the eight progress counts alone.
  for (const auto& e : events_.all()) counts.push_back(e.bytes_received);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1024, 2048, 3072, 4096, 5120, 6144, 7168, 8192}));
}

TEST_F(DownloadTest, SizeCapHoldsAtExactlyTheLimitOnDeclaredAndCountedBytes) {
  const std::string archive = make_zip();
  const std::uint64_t n = archive.size();
  // Each limit is either the archive's own size or one byte less. With no Content-Length the size
  // is unknown up front, so the last case can be refused only by counting what arrives.
  const struct {
    std::string name;
    std::string extra;
    std::uint64_t limit;
    bool ok;
  } cases[] = {
      {"declared, at the limit", "", n, true},
      {"declared, one past", "", n - 1, false},
      {"counted, at the limit", R"(, "no_content_length": true)", n, true},
      {"counted, one past", R"(, "no_content_length": true)", n - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An archive installed by the previous case would otherwise make the check for an empty folder
    // fail.
    stdfs::remove_all(mods_);
    routes({file_route("/a.zip", archive, c.extra)});
    DownloadOptions options;
    options.max_bytes = c.limit;
    auto r = run(item(cdn("/a.zip")), Flavour::Single, options);
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    if (!c.ok) {
      EXPECT_EQ(r.error(),
                "Mod archive exceeds maximum allowed size (" + std::to_string(c.limit) + " bytes)");
      EXPECT_EQ(names_in(mods_), std::vector<std::string>{});
    }
  }
  // The default limit is 512 MiB: 512 * 1024 * 1024 = 536870912.
  EXPECT_EQ(archive_too_large_message(), "Mod archive exceeds maximum allowed size (536870912 bytes)");
}

TEST_F(DownloadTest, RealLimitIsJudgedOnTheDeclaredLengthBeforeAnyFile) {
  // The lengths are announced, not sent: 536870913 is refused before the temporary file
  // exists, 536870912 passes the check and then fails on the short body.
  routes({R"({"path": "/over.zip", "body": "PK", "content_length": 536870913})",
          R"({"path": "/at.zip", "body": "PK", "content_length": 536870912})"});
  auto over = run(item(cdn("/over.zip")));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Mod archive exceeds maximum allowed size (536870912 bytes)");
  auto at = run(item(cdn("/at.zip")));
  ASSERT_FALSE(at.ok());
  // rfind from position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(at.error().rfind("Error reading download stream: ", 0), 0u) << at.error();
  EXPECT_EQ(names_in(mods_), std::vector<std::string>{});
}

TEST_F(DownloadTest, FailedRunsLeaveTheFoldersAsTheyWere) {
  routes({R"({"path": "/missing.zip", "status": 404, "body": "no"})",
          R"({"path": "/page.zip", "body": "<html>error</html>"})",
          R"({"path": "/slow.zip", "body_size": 100000, "chunk_size": 1000, "interval_ms": 50})",
          R"({"path": "/reset.zip", "body_size": 100000, "reset_after": 20000})"});
  write_file(mods_ / "mod.zip", "kept");
  write_file(mods_ / "old.zip", "kept too");
  const struct {
    std::string path;
    std::string prefix;
  } cases[] = {
      {"/missing.zip", "Download failed with HTTP 404 Not Found"},
      {"/page.zip", "Downloaded file is not a valid zip archive: "},
      {"/slow.zip", "Error reading download stream: "},
      {"/reset.zip", "Error reading download stream: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DownloadOptions options;
    // The slow route sends 100 pieces of 1000 bytes, 50 ms apart, which takes about 5 seconds, so
    // this limit cuts it off midway. The other routes fail without it.
    options.timeout = std::chrono::milliseconds(1500);
    // The item also asks for old.zip to be replaced, which shows that a failed run does not get as
    // far as removing it.
    auto r = run(item(cdn(c.path), "mod.zip", "old.zip"), Flavour::Single, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_EQ(names_in(mods_), (std::vector<std::string>{"mod.zip", "old.zip"}));
    EXPECT_EQ(read_file(mods_ / "mod.zip"), "kept");
  }
  // The single flavour reports failures through its result alone.
  for (const auto& e : events_.all()) EXPECT_FALSE(e.done);
}

TEST_F(DownloadTest, RemovesTheReplacedArchiveWhereverItLies) {
  const std::string archive = make_zip();
  routes({file_route("/a.zip", archive)});
  // In the first case the name to replace is also the name just installed, so deleting it would
  // lose the new archive. In the second, old.zip has to go from Mods and from ModsDisabled alike.
  // A name that is found nowhere is no error.
  const struct {
    std::string name;
    std::optional<std::string> replace;
    std::vector<std::string> mods_after;
    std::vector<std::string> disabled_after;
  } cases[] = {
      {"same name deletes nothing", "mod.zip", {"mod.zip", "old.zip"}, {"old.zip"}},
      {"other name, both folders", "old.zip", {"mod.zip"}, {}},
      {"old file missing", "gone.zip", {"mod.zip", "old.zip"}, {"old.zip"}},
      {"none", std::nullopt, {"mod.zip", "old.zip"}, {"old.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts over each time, because the second case deletes files that the later ones expect to
    // find.
    stdfs::remove_all(data_);
    write_file(mods_ / "mod.zip", "previous");
    write_file(mods_ / "old.zip", "x");
    write_file(data_ / "ModsDisabled" / "old.zip", "x");
    auto r = run(item(cdn("/a.zip"), "mod.zip", c.replace));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(names_in(mods_), c.mods_after);
    EXPECT_EQ(names_in(data_ / "ModsDisabled"), c.disabled_after);
    EXPECT_EQ(read_file(mods_ / "mod.zip"), archive);
  }
}

TEST(ReplacedArchive, IsKeptWhenItIsTheInstalledFileUnderAnotherName) {
  // On a case-insensitive volume "Mod.zip" and "mod.zip" are one file; a hard link
  // stands in for that here.
  const stdfs::path mods = fresh_dir("replace") / "Mods";
  write_file(mods / "mod.zip", "new");
  stdfs::create_hard_link(mods / "mod.zip", mods / "Mod.zip");
  // The two names differ as text but lead to the same file, so on such a volume a comparison of
  // names alone would let the installed archive be removed.
  remove_replaced_archive(mods, "Mod.zip", mods / "mod.zip");
  EXPECT_TRUE(stdfs::exists(mods / "Mod.zip"));
  write_file(mods / "other.zip", "old");
  remove_replaced_archive(mods, "other.zip", mods / "mod.zip");
  EXPECT_FALSE(stdfs::exists(mods / "other.zip"));
  remove_replaced_archive(mods, "../escape.zip", mods / "mod.zip");  // refused, no crash
}

TEST_F(DownloadTest, FollowsTrustedRedirectsOnly) {
  const std::string archive = make_zip();
  routes({R"({"path": "/moved.zip", "redirect": "https://cdn.hollowfen.net/a.zip"})",
          R"({"path": "/away.zip", "redirect": "https://github.com/a.zip"})", file_route("/a.zip", archive)});
  ASSERT_TRUE(run(item(cdn("/moved.zip"))).ok());
  // The path /a.zip does exist on the test server, so it is the redirect's host that decides. The
  // refusal comes back as a failed request with the reason inside the message.
  auto away = run(item(cdn("/away.zip")));
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error().rfind("Download request failed: ", 0), 0u) << away.error();
  EXPECT_NE(away.error().find("Blocked redirect to untrusted or insecure URL"), std::string::npos);
}

TEST(DownloadRecords, ReadByKeyOrByPositionAndWrittenWithEveryKey) {
  auto by_key = json::decode_json<BatchDownloadItem>(R"({"modid": "a", "url": "u", "filename": "f.zip"})");
  ASSERT_TRUE(by_key.ok()) << by_key.error();
  EXPECT_EQ(by_key->replace_old_filename, std::nullopt);
  auto by_position = json::decode_json<BatchDownloadItem>(R"(["a", "u", "f.zip", null])");
  ASSERT_TRUE(by_position.ok()) << by_position.error();
  // By key an optional field may be left out, but by position each place must be filled, with null
  // standing for no value.
  auto short_array = json::decode_json<BatchDownloadItem>(R"(["a", "u", "f.zip"])");
  ASSERT_FALSE(short_array.ok());
  EXPECT_NE(short_array.error().find("struct BatchDownloadItem with 4 elements"), std::string::npos);
  auto enable = json::decode_json<EnableModItem>(R"(["a"])");
  ASSERT_FALSE(enable.ok());
  EXPECT_NE(enable.error().find("struct EnableModItem with 2 elements"), std::string::npos);
  // Empty optionals are written as null instead of being left out, so a reader finds the same six
  // keys each time.
  EXPECT_EQ(
      json::encode_compact(DownloadProgress{"a", "f.zip", 3, std::nullopt, false, std::nullopt}),
      R"({"modid":"a","filename":"f.zip","bytesReceived":3,"totalBytes":null,"done":false,"error":null})");
}

}  // namespace
}  // namespace hfm::downloader::testing
