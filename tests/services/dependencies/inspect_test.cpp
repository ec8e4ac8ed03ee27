// Remote archive inspection over a scripted archive server: which requests are made,
// for which byte ranges, and what each fault of a remote archive gives.
#include <gtest/gtest.h>

#include <atomic>

#include "fixtures.hpp"
#include "services/dependencies/dependencies.hpp"

namespace {

using namespace hfm::dependencies;
using fixtures::FakeArchiveServer;
using fixtures::FileSpec;
namespace zip = hfm::zip;

// Checks which requests an inspection sends, and what it returns, for archives of chosen size,
// shape and fault. Each test builds archive bytes, hands them to a scripted transport and calls
// run, which folds the record or the error into one string. The transport's log is then compared
// with the expected ranges or their count. The path depends on the size: small archives take a
// HEAD and a GET, larger ones a HEAD, the tail, the directory and the entry. Records are cached in
// the fixture's state, so each call that must reach the server needs a new release id or URL.
constexpr const char* kInfo =
    R"({"modid": "alpha", "version": "1.0.0", "dependencies": {"beta": ">=2", "game": "*"}})";
constexpr const char* kUrl = "https://cdn.hollowfen.net/files/1/alpha_1.0.0.zip";

// Matches the form of the server's log lines. Both ends are inclusive, so a piece of n bytes
// starting at a ends at a + n - 1.
std::string range(std::uint64_t a, std::uint64_t b) {
  return "GET " + std::to_string(a) + "-" + std::to_string(b);
}

class Inspect : public ::testing::Test {
 protected:
  // The client given to the state is not the one under test: run passes the fake server to the
  // inspection as its transport. The clock lambda copies now_, which must therefore be built
  // before state_.
  Inspect()
      : state_(hfm::http::build_fallback_http_client(),
               [now = now_] { return std::optional<std::uint64_t>(now->load()); }) {}

  hfm::moddb::ModDbRelease release(std::int64_t id = 7, std::optional<std::string> url = kUrl) {
    hfm::moddb::ModDbRelease r;
    r.releaseid = id;
    r.mainfile = std::move(url);
    return r;
  }
  std::string run(FakeArchiveServer& server, const hfm::moddb::ModDbRelease& r) {
    auto got = inspect_remote_archive(state_, r, server);
    if (!got.ok()) return got.error();
    std::string text = "modid=" + got.value().modid.value_or("<none>");
    for (const auto& [k, v] : got.value().dependencies) text += " " + k + "=" + v;
    return text;
  }
  // Each call a new release, so that the cache never answers.
  std::string run(FakeArchiveServer& server) { return run(server, release(next_id_++)); }

  // Starts well above the ids 7, 8 and 9 that the cache test uses by hand.
  std::int64_t next_id_ = 1000;

  // Must stay declared before state_. Members are built in declaration order, and the constructor
  // of state_ copies this pointer.
  std::shared_ptr<std::atomic<std::uint64_t>> now_ =
      std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);
  hfm::moddb::ModDbState state_;
};

// modinfo.json first, then a stored pad to `size` bytes.
std::string archive_of_size(std::size_t size, std::uint16_t method = zip::kMethodDeflate) {
  return fixtures::zip_of_size({{"modinfo.json", kInfo, method}}, size);
}

// The requests of a range inspection of `archive` whose modinfo.json is its first entry.
std::vector<std::string> range_requests(const std::string& archive) {
  // The archive must have a readable end record and be at least 65557 bytes long; otherwise the
  // optional is empty or the tail's start wraps below zero.
  const auto eocd = find_zip_eocd(archive);
  const auto entry = zip::Archive::open_memory(archive).value().entry(0);
  const std::uint64_t n = archive.size();
  // For 300000 bytes the tail is 234443-299999. The last range starts at 0 because modinfo.json
  // comes first, and it reaches 4638 bytes (30 of fixed header and 4608 of room for name and extra
  // field) plus the compressed size, clipped to the last byte.
  return {"HEAD", range(n - 65557, n - 1),
          range(eocd->cd_offset, std::uint64_t{eocd->cd_offset} + eocd->cd_size - 1),
          range(0, std::min<std::uint64_t>(4638 + entry.compressed_size, n - 1))};
}

TEST_F(Inspect, PathBySizeAndAcceptRanges) {
  // Two limits steer the path. Up to 262144 bytes the archive is fetched whole whatever the server
  // offers. Up to 2097152 it is fetched whole only if ranges are not offered. Above that, ranges
  // are tried even without an offer, since a whole read would break the 2 MiB cap.
  constexpr std::size_t kSmall = 262144;
  constexpr std::size_t kNoRanges = 2097152;
  struct Case {
    const char* what;
    std::size_t size;
    // An empty optional means that no Accept-Ranges header is sent, which counts the same as
    // "none".
    std::optional<std::string> accept_ranges;
    int head_status;
    bool head_length;
    bool ranged;
  };
  const Case cases[] = {
      {"exactly 256 KiB is fetched whole", kSmall, "bytes", 200, true, false},
      {"one byte more is read by ranges", kSmall + 1, "bytes", 200, true, true},
      {"one byte more without ranges is fetched whole", kSmall + 1, std::nullopt, 200, true, false},
      {"2 MiB without ranges is fetched whole", kNoRanges, "none", 200, true, false},
      {"above 2 MiB without ranges still takes ranges", kNoRanges + 1, std::nullopt, 200, true, true},
      {"BYTES in capitals offers ranges", kSmall + 1, "BYTES", 200, true, true},
      {"a list containing bytes offers ranges", kSmall + 1, "none, bytes", 200, true, true},
      {"none does not", kSmall + 1, "none", 200, true, false},
      {"a byte above 126 does not", kSmall + 1, "bytes\x80", 200, true, false},
      {"HEAD 405 means no size", kSmall + 1, "bytes", 405, true, false},
      {"HEAD without Content-Length means no size", kSmall + 1, "bytes", 200, false, false},
  };
  for (const Case& c : cases) {
    FakeArchiveServer server(archive_of_size(c.size));
    server.accept_ranges = c.accept_ranges;
    server.head_status = c.head_status;
    server.head_declares_length = c.head_length;
    // Release id 0 makes the URL the cache key, and the case's label in the query makes that key
    // unique. Without it, the first record would answer the later cases.
    EXPECT_EQ(run(server, release(0, std::string(kUrl) + "?" + c.what)), "modid=alpha beta=>=2 game=*")
        << c.what;
    // A whole read logs a bare "GET" without a range.
    const std::vector<std::string> want =
        c.ranged ? range_requests(server.archive) : std::vector<std::string>{"HEAD", "GET"};
    EXPECT_EQ(server.log, want) << c.what;
  }
}

TEST_F(Inspect, WholeAnswersToRangeRequests) {
  // Between 256 KiB and 2 MiB: the 200 answer to the tail request is read in memory.
  FakeArchiveServer small(archive_of_size(300000));
  // The whole file arrives in answer to the tail request, so neither the directory nor the entry
  // is requested afterwards.
  small.ignore_ranges = true;
  EXPECT_EQ(run(small), "modid=alpha beta=>=2 game=*");
  EXPECT_EQ(small.log, (std::vector<std::string>{"HEAD", range(300000 - 65557, 300000 - 1)}));

  // Above 2 MiB, a server without ranges that sends the whole file overflows the cap.
  FakeArchiveServer big(archive_of_size(2097153));
  big.accept_ranges.reset();
  big.ignore_ranges = true;
  // The body is 2097153 bytes, one past the cap. The error bears the label of the tail request, as
  // that was the read that overflowed.
  EXPECT_EQ(run(big), "ZIP EOCD exceeds size limit");

  // Without a size the whole-archive read is capped at 2 MiB too.
  FakeArchiveServer no_size(archive_of_size(2097153));
  no_size.head_status = 405;
  EXPECT_EQ(run(no_size), "mod archive exceeds size limit");

  // A 200 answer to the directory request: the whole file, read in memory.
  FakeArchiveServer late(archive_of_size(400000));
  // Only the third request, the one for the directory, gets the whole file. An empty optional
  // leaves the other requests to the server's normal answer.
  late.script = [&](const std::string& r) -> std::optional<fixtures::Answer> {
    if (r != range_requests(late.archive)[2]) return std::nullopt;
    fixtures::Answer a;
    a.body = late.archive;
    return a;
  };
  EXPECT_EQ(run(late), "modid=alpha beta=>=2 game=*");
  // There is no fourth request: the entry is read from the bytes already in memory.
  EXPECT_EQ(late.log.size(), 3u);
}

TEST_F(Inspect, WholeArchiveStatus) {
  for (auto [status, expect] : {std::pair<int, std::string>{404, "GET failed with HTTP 404 Not Found"},
                                {599, "GET failed with HTTP 599 <unknown status code>"}}) {
    FakeArchiveServer server(archive_of_size(1000));
    // At 1000 bytes the archive takes the whole path, so only the bare GET is changed and the HEAD
    // still succeeds. Status 599 has no standard reason phrase and shows the fallback text.
    server.script = [status = status](const std::string& r) -> std::optional<fixtures::Answer> {
      if (r != "GET") return std::nullopt;
      fixtures::Answer a;
      a.status = status;
      return a;
    };
    EXPECT_EQ(run(server), expect);
  }
}

// An archive of 300000 bytes read by ranges, with one fault put in by `mutate`.
struct Fault {
  const char* what;
  // A function, so that each archive is built when its case runs and can be patched in steps. The
  // `what` label also goes into the URL to keep cache keys apart.
  std::function<std::string()> make;
  std::string expect;
  std::size_t requests;  // how many were made, the HEAD included
};

// The ZIP64 end record takes 56 bytes and its locator 20, so making the base 76 bytes shorter
// brings the total back to 300000.
std::string zip64_archive() { return fixtures::with_zip64_end(archive_of_size(300000 - 76)); }

// Only for archives whose end record can be found, as the optional is read without a check. Going
// back from this position, the locator starts 20 bytes earlier and the ZIP64 record 76 bytes
// earlier.
std::size_t eocd_pos(const std::string& a) { return find_zip_eocd(a)->position; }

TEST_F(Inspect, ArchiveFaults) {
  const Fault faults[] = {
      {"bytes after the end record", [] { return archive_of_size(300000 - 1) + "x"; },
       "Could not locate ZIP End of Central Directory", 2},
      {"ZIP64 end records", [] { return zip64_archive(); }, "modid=alpha beta=>=2 game=*", 5},
      {"ZIP64 locator without its signature",
       [] {
         // The locator directly precedes the end record. It lies inside the tail already fetched,
         // so the fault shows after two requests.
         std::string a = zip64_archive();
         fixtures::patch32(a, eocd_pos(a) - 20, 0);
         return a;
       },
       "ZIP64 EOCD locator missing", 2},
      {"ZIP64 end record with a 65535-byte comment leaves the locator outside the tail",
       [] {
         // The last two bytes of an end record without a comment hold the comment length. With
         // 65535 comment bytes, the end record and comment fill the 65557-byte tail exactly, so
         // the locator lies just before it.
         std::string a = zip64_archive();
         a[a.size() - 2] = '\xff';
         a[a.size() - 1] = '\xff';
         return a + std::string(65535, 'c');
       },
       "ZIP64 EOCD locator missing", 2},
      {"ZIP64 record without its signature",
       [] {
         // The locator is intact and its offset is in bounds, so the record is fetched first and
         // rejected on its signature. That is the third request.
         std::string a = zip64_archive();
         fixtures::patch32(a, eocd_pos(a) - 20 - 56, 0);
         return a;
       },
       "Invalid ZIP64 EOCD", 3},
      {"ZIP64 record offset at the archive's size",
       [] {
         // The locator keeps the record's 64-bit offset at byte 8. An offset equal to the size
         // leaves no room for the record, and this is refused before any request for it.
         std::string a = zip64_archive();
         fixtures::patch64(a, eocd_pos(a) - 20 + 8, a.size());
         return a;
       },
       "ZIP64 End of Central Directory range out of bounds", 2},
      {"ZIP64 record that would end past the archive",
       [] {
         std::string a = zip64_archive();
         fixtures::patch64(a, eocd_pos(a) - 20 + 8, a.size() - 10);
         return a;
       },
       "ZIP64 End of Central Directory range out of bounds", 2},
      {"ZIP64 record ending on the archive's last byte",
       [] {
         // 300000 - 56 = 299944 is the last offset at which a record fits. It passes the bounds
         // check, is fetched, and then fails because other bytes are found there.
         std::string a = zip64_archive();
         fixtures::patch64(a, eocd_pos(a) - 20 + 8, a.size() - 56);
         return a;
       },
       "Invalid ZIP64 EOCD", 3},
      {"ZIP64 record offset that wraps",
       [] {
         // Adding 56 to this offset in 64 bits wraps round to 45, which would look in bounds if
         // the sum were compared without an overflow check.
         std::string a = zip64_archive();
         fixtures::patch64(a, eocd_pos(a) - 20 + 8, UINT64_MAX - 10);
         return a;
       },
       "ZIP64 End of Central Directory range out of bounds", 2},
      {"empty central directory",
       [] {
         // Byte 12 of the end record holds the directory's size. Zero gets the same message as a
         // directory that is too large.
         std::string a = archive_of_size(300000);
         fixtures::patch32(a, eocd_pos(a) + 12, 0);
         return a;
       },
       "ZIP Central Directory exceeds inspection limit", 2},
      {"directory one byte past the end",
       [] {
         std::string a = archive_of_size(300000);
         // Byte 16 of the end record holds the directory's offset. The value is one more than the
         // highest that fits, so the directory would end one byte past the archive.
         const auto e = find_zip_eocd(a);
         fixtures::patch32(a, e->position + 16, static_cast<std::uint32_t>(a.size() - e->cd_size + 1));
         return a;
       },
       "ZIP Central Directory range out of bounds", 2},
      {"modinfo.json of 300 KiB",
       [] {
         // 307200 bytes is above the 262144 allowed. The size is known from the directory, so the
         // entry itself is not requested.
         return fixtures::zip_of_size({{"modinfo.json", std::string(300 * 1024, ' ')}}, 400000);
       },
       "modinfo.json exceeds maximum allowed size", 3},
      {"local header offset at the archive's size",
       [] {
         // In a central header, byte 42 holds the local header's offset. modinfo.json is the first
         // entry, so its central header starts at cd_offset.
         std::string a = archive_of_size(300000);
         fixtures::patch32(a, find_zip_eocd(a)->cd_offset + 42, static_cast<std::uint32_t>(a.size()));
         return a;
       },
       "modinfo.json local header range out of bounds", 3},
      {"bzip2 on the range path", [] { return archive_of_size(300000, zip::kMethodBzip2); },
       "Unsupported ZIP compression method 12 for modinfo.json", 4},
      {"no modinfo.json",
       [] {
         return fixtures::zip_of_size({{"readme.txt", "hi"}}, 300000);
       },
       "modid=<none>", 3},
  };
  for (const Fault& f : faults) {
    FakeArchiveServer server(f.make());
    EXPECT_EQ(run(server, release(0, std::string(kUrl) + "?" + f.what)), f.expect) << f.what;
    EXPECT_EQ(server.log.size(), f.requests) << f.what;
  }
}

TEST_F(Inspect, LocalHeaderPieces) {
  // A local extra field above the 4608 bytes of room takes the payload request.
  hfm::zip::MemorySink sink;
  {
    hfm::zip::Writer w(sink);
    hfm::zip::EntryOptions o;
    const std::string extra = std::string("\xfe\xca\x84\x13", 4) + std::string(5000, '\0');
    // Together with its 4-byte head this makes 5004 bytes, more than the room set aside by the
    // first entry request. The stored pad lifts the archive above 256 KiB, so that ranges are used
    // at all.
    o.extra = extra;
    (void)w.add_entry("modinfo.json", kInfo, o);
    hfm::zip::EntryOptions stored;
    stored.method = zip::kMethodStored;
    (void)w.add_entry("pad.bin", std::string(300000, 'p'), stored);
    (void)w.finish();
  }
  FakeArchiveServer wide(sink.take());
  EXPECT_EQ(run(wide), "modid=alpha beta=>=2 game=*");
  const auto entry = zip::Archive::open_memory(wide.archive).value().entry(0);
  // The fifth request is the second try for the entry, made once the local header has shown how
  // long its name and extra field are.
  ASSERT_EQ(wide.log.size(), 5u);
  // The exact span is the 30-byte header, 12 bytes of name, 5004 of extra field and the compressed
  // data; one is taken off because the end is inclusive.
  EXPECT_EQ(wide.log[4], range(0, 30 + 12 + 5004 + entry.compressed_size - 1));

  FakeArchiveServer truncated(archive_of_size(300000));
  truncated.script = [&](const std::string& r) -> std::optional<fixtures::Answer> {
    if (r != range_requests(truncated.archive)[3]) return std::nullopt;
    fixtures::Answer a;
    a.status = 206;
    // 29 bytes is one short of the fixed local header, so its length fields cannot be relied on.
    a.body = truncated.archive.substr(0, 29);
    return a;
  };
  EXPECT_EQ(run(truncated), "Truncated local file header");
}

TEST_F(Inspect, CacheKeysFreshnessAndRefusals) {
  FakeArchiveServer server(archive_of_size(1000));
  EXPECT_EQ(run(server, release(0)), "modid=alpha beta=>=2 game=*");
  EXPECT_EQ(run(server, release(-3)), "modid=alpha beta=>=2 game=*") << "the same url: key";
  EXPECT_EQ(run(server, release(7)), "modid=alpha beta=>=2 game=*");
  // Three runs but four requests. Ids 0 and -3 both fall back to the URL key, so the second run is
  // a cache hit, while id 7 has a key of its own and costs another HEAD and GET.
  EXPECT_EQ(server.log.size(), 4u);
  EXPECT_TRUE(state_.cache.release_modinfo.contains(std::string("url:") + kUrl));
  EXPECT_TRUE(state_.cache.release_modinfo.contains("rel:7"));

  *now_ += 604799;
  EXPECT_EQ(run(server, release(7)), "modid=alpha beta=>=2 game=*");
  EXPECT_EQ(server.log.size(), 4u) << "fresh for seven days";
  *now_ += 1;
  // Seven days are 604800 seconds. A record aged 604799 is still used; at 604800 it has expired
  // and the archive is fetched again.
  EXPECT_EQ(run(server, release(7)), "modid=alpha beta=>=2 game=*");
  EXPECT_EQ(server.log.size(), 6u);

  // The empty record of an archive without modinfo.json is cached like any other.
  FakeArchiveServer bare(fixtures::zip_of({{"readme.txt", "hi"}}));
  EXPECT_EQ(run(bare, release(8)), "modid=<none>");
  EXPECT_EQ(run(bare, release(8)), "modid=<none>");
  EXPECT_EQ(bare.log.size(), 2u);

  // A missing URL, a foreign host and an empty URL are refused before any request. The final log
  // of two therefore belongs to the last run alone.
  FakeArchiveServer refused(archive_of_size(1000));
  EXPECT_EQ(run(refused, release(9, std::nullopt)), "Release has no download URL");
  EXPECT_EQ(run(refused, release(9, "https://files.example.com/a.zip")),
            "Mod download URL must originate from *.hollowfen.net");
  EXPECT_EQ(run(refused, release(9, "")), "URL cannot be empty");
  // A failed HEAD does not end the inspection; it only leaves the size unknown. The error comes
  // from the GET.
  refused.head_status = 500;
  refused.script = [](const std::string& r) -> std::optional<fixtures::Answer> {
    if (r != "GET") return std::nullopt;
    fixtures::Answer a;
    a.status = 500;
    return a;
  };
  EXPECT_EQ(run(refused, release(9)), "GET failed with HTTP 500 Internal Server Error");
  EXPECT_EQ(refused.log.size(), 2u);
  EXPECT_FALSE(state_.cache.release_modinfo.contains("rel:9")) << "a failure stores nothing";
}

}  // namespace
