/*
 * Feeds share codes, local paths and https URLs to resolve_modpack_source and checks the manifest,
 * the hash or the exact error that comes back. Remote cases run against two local HTTPS servers
 * that live for the whole suite, with environment variables directing host names to them. Each
 * test starts with an empty route table and request log on the main server, then adds its answers
 * through serve() or route(). The request logs also serve as evidence, showing that a refused
 * source caused no traffic.
 */
#include <gtest/gtest.h>

#include <memory>

#include "services/modpack/fixture.hpp"
#include "support/https_server/https_server.hpp"

namespace hfm::modpack::testing {
namespace {

// The answer for text that fits none of the accepted kinds: blank input, a prefix in the wrong
// case, a path with nothing behind it, or a directory, even one named dir.zip.
constexpr std::string_view kProvide = "Provide a valid .hfmpack file, https:// URL, or hfm1: share code";

// The servers are static and outlive single tests, while routes_ and served_ belong to the fixture
// object, which GoogleTest creates anew for each test.
class SourceTest : public FoldersTest {
 protected:
  // The manifest hosts stand for public ones on 127.0.0.2; github.com is a public-looking
  // name that resolves to a private address (a second server on 127.0.0.1).
  static void SetUpTestSuite() {
    hfm::testing::HttpsServerOptions public_host;
    public_host.bind_address = "127.0.0.2";
    server_ = std::make_unique<hfm::testing::HttpsServer>(public_host);
    private_ = std::make_unique<hfm::testing::HttpsServer>();
    server_->export_env();
    const std::string port = std::to_string(server_->port());
    // Each item reads host:443=address:port, so a connection meant for port 443 of a name goes to
    // the port the local server happened to get. URLs in the tests can then stay free of port
    // numbers.
    const std::string mapping = "hollowfen.net:443=127.0.0.2:" + port +
                                ",raw.hollowfen.net:443=127.0.0.2:" + port +
                                ",github.com:443=127.0.0.1:" + std::to_string(private_->port());
    setenv("HFM_TEST_CONNECT_TO", mapping.c_str(), 1);
    setenv("HFM_TEST_PUBLIC_PEERS", "127.0.0.2", 1);
  }
  static void TearDownTestSuite() {
    unsetenv("HFM_TEST_PUBLIC_PEERS");
    server_.reset();
    private_.reset();
  }
  void SetUp() override {
    FoldersTest::SetUp();
    // The server still holds the previous test's routes at this point, although routes_ is empty
    // again.
    server_->set_routes("[]");
    server_->clear_log();
  }

  // Serves `body` at https://hollowfen.net{path}; `extra` adds route keys.
  void serve(const std::string& path, const std::string& body, const std::string& extra = "") {
    // The counter gives each body a file of its own (served1, served2), so a later call does not
    // overwrite an earlier answer. Keeping the body in a file also spares it from being escaped
    // into the route's JSON, which matters for binary zip data.
    const stdfs::path file = root_ / ("served" + std::to_string(++served_));
    write_file(file, body);
    // `extra` is pasted straight after the body_file value, so it must begin with a comma, as in
    // `, "status": 404`. The path is pasted in unescaped.
    routes_.push_back(R"({"host": "hollowfen.net", "path": ")" + path + R"(", "body_file": ")" +
                      file.string() + "\"" + extra + "}");
    apply_routes();
  }
  void route(const std::string& json) {
    routes_.push_back(json);
    apply_routes();
  }
  // set_routes replaces the whole table, so the full list is sent again after each addition;
  // sending just the new route would drop the earlier ones.
  void apply_routes() {
    std::string text = "[";
    for (std::size_t i = 0; i < routes_.size(); ++i) text += (i ? "," : "") + routes_[i];
    server_->set_routes(text + "]");
  }

  std::string error_of(std::string_view source) {
    auto r = resolve_modpack_source(source);
    // The marker stands in for an error on success, so an unexpected success appears as a readable
    // mismatch.
    return r.ok() ? "<resolved>" : r.error();
  }

  static std::unique_ptr<hfm::testing::HttpsServer> server_;
  static std::unique_ptr<hfm::testing::HttpsServer> private_;
  std::vector<std::string> routes_;
  int served_ = 0;
};
std::unique_ptr<hfm::testing::HttpsServer> SourceTest::server_;
std::unique_ptr<hfm::testing::HttpsServer> SourceTest::private_;

TEST_F(SourceTest, TextKindsAreTestedInOrderAndCaseSensitively) {
  const std::string code = encode_share_code(sample_manifest()).value();
  struct Case {
    std::string source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Hfm1:" + code.substr(5), std::string(kProvide)},
      {"HFM1:" + code.substr(5), std::string(kProvide)},
      {"HTTPS://hollowfen.net/p.json", std::string(kProvide)},
      {"http://hollowfen.net/p.json", "Remote modpack URLs must use https://"},
      {"https://localhost/p.json", "Remote modpack URLs cannot target local or private network hosts"},
      {"https://10.1.2.3/p.json", "Remote modpack URLs cannot target local or private network hosts"},
      {"https://[::1]/p.json", "Remote modpack URLs cannot target local or private network hosts"},
      {"https://127.0.0.1/p.json", "Remote modpack URLs cannot target local or private network hosts"},
      {"", std::string(kProvide)},
      {"   ", std::string(kProvide)},
      {(root_ / "nothing.zip").string(), std::string(kProvide)},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.source), c.message) << c.source;
  // The refusals above are decided from the text alone, with no request reaching the manifest
  // server.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(SourceTest, SameManifestHashesAlikeAsCodeFileAndUrl) {
  const ModpackManifest m = sample_manifest();
  const std::string code = encode_share_code(m).value();
  write_file(root_ / "pack.hfmpack.json", manifest_pretty_json(m));
  serve("/packs/p.json", manifest_compact_json(m));

  // The blanks and line breaks around the code and the URL are part of the test: pasted text is
  // trimmed before its kind is decided.
  auto from_code = resolve_modpack_source(" \n" + code + "\n ");
  auto from_file = resolve_modpack_source((root_ / "pack.hfmpack.json").string());
  auto from_url = resolve_modpack_source("  https://hollowfen.net/packs/p.json\n");
  ASSERT_TRUE(from_code.ok()) << from_code.error();
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  ASSERT_TRUE(from_url.ok()) << from_url.error();
  EXPECT_EQ(from_code->manifest, m);
  // The file holds the pretty form and the URL serves the compact one, so equal hashes show that
  // the layout of the JSON does not enter the hash.
  EXPECT_EQ(from_code->manifest_hash, from_file->manifest_hash);
  EXPECT_EQ(from_code->manifest_hash, from_url->manifest_hash);
  EXPECT_FALSE(from_code->has_configs || from_file->has_configs || from_url->has_configs);
}

TEST_F(SourceTest, BundleHashCoversTheWholeFile) {
  const std::string manifest = manifest_pretty_json(sample_manifest());
  // The two bundles carry the same manifest and differ just in a.json, {} against []. Their
  // manifests compare equal while their hashes do not, so a change to a config alone gives a
  // different hash. The name b.ZIP also shows that the suffix is accepted in upper case.
  write_file(root_ / "a.hfmpack.zip", make_bundle({{"manifest.json", manifest}, {"ModConfig/a.json", "{}"}}));
  write_file(root_ / "b.ZIP", make_bundle({{"manifest.json", manifest}, {"ModConfig/a.json", "[]"}}));
  write_file(root_ / "folders.zip",
             make_bundle({{"ModConfig/", ""}, {"ModConfig/x/", ""}, {"manifest.json", manifest}}));
  auto a = resolve_modpack_source((root_ / "a.hfmpack.zip").string());
  auto b = resolve_modpack_source((root_ / "b.ZIP").string());
  auto folders = resolve_modpack_source((root_ / "folders.zip").string());
  ASSERT_TRUE(a.ok() && b.ok() && folders.ok());
  EXPECT_EQ(a->manifest, b->manifest);
  EXPECT_NE(a->manifest_hash, b->manifest_hash);
  EXPECT_NE(a->manifest_hash, manifest_hash(a->manifest).value());
  EXPECT_TRUE(a->has_configs);
  // Folder entries without a file in them do not count as configs.
  EXPECT_FALSE(folders->has_configs);
  EXPECT_EQ(a->bundle_bytes, read_file(root_ / "a.hfmpack.zip"));
}

TEST_F(SourceTest, FileFaultsHaveTheirMessages) {
  const std::string manifest = manifest_pretty_json(sample_manifest());
  stdfs::create_directories(root_ / "dir.zip");
  // The manifest has to be at the top of the archive under its exact lower-case name. A copy in
  // pack/ or ModConfig/, or one named MANIFEST.JSON, is reported as missing.
  write_file(root_ / "nested.zip", make_bundle({{"pack/manifest.json", manifest}}));
  write_file(root_ / "upper.zip",
             make_bundle({{"MANIFEST.JSON", manifest}, {"ModConfig/manifest.json", manifest}}));
  write_file(root_ / "link.zip", make_bundle({{"manifest.json", manifest, 0120777}}));
  write_file(root_ / "twice.zip", make_bundle({{"manifest.json", manifest}, {"manifest.json", "{}"}}));
  write_file(root_ / "bomb.zip", make_bundle({{"manifest.json", std::string(8 * limits::kMiB, ' ')}}));
  write_file(root_ / "bad.zip", make_bundle({{"manifest.json", "{}"}}));
  write_file(root_ / "notzip.zip", "plain text");
  // The suffix chooses the reader, not the content: this valid zip is parsed as JSON text because
  // its name ends in .hfmpack.
  write_file(root_ / "zipped.hfmpack", make_bundle({{"manifest.json", manifest}}));
  write_file(root_ / "big.zip", std::string(kMaxBundleBytes + 1, '\0'));
  write_file(root_ / "big.json", std::string(kMaxManifestBytes + 1, ' '));
  struct Case {
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"dir.zip", std::string(kProvide)},
      {"nested.zip", "Zip archive is missing manifest.json"},
      {"upper.zip", "Zip archive is missing manifest.json"},
      {"link.zip", "manifest.json cannot be a symlink"},
      {"twice.zip", "Zip archive holds more than one manifest.json"},
      {"bomb.zip", "manifest.json exceeds maximum allowed size (2097152 bytes)"},
      {"bad.zip", "Failed to parse manifest.json: missing field `formatVersion` at line 1 column 2"},
      {"notzip.zip", "Invalid modpack zip archive: "},
      {"zipped.hfmpack", "Failed to parse manifest file: "},
      {"big.zip", "Modpack zip archive exceeds maximum allowed size (26214400 bytes)"},
      {"big.json", "Modpack manifest file exceeds maximum allowed size (2097152 bytes)"},
  };
  for (const auto& c : cases) {
    const std::string got = error_of((root_ / c.file).string());
    // A message ending in a blank is matched as a prefix, because the parser's own text follows
    // it; the others must match in full. back() needs a non-empty message, so a case cannot leave
    // it blank.
    if (c.message.back() == ' ') {
      EXPECT_TRUE(got.starts_with(c.message)) << c.file << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.file;
    }
  }
  // Exactly the bundle limit is read (and then fails as a zip archive, not on its size).
  write_file(root_ / "limit.zip", std::string(kMaxBundleBytes, '\0'));
  EXPECT_TRUE(error_of((root_ / "limit.zip").string()).starts_with("Invalid modpack zip archive: "));
}

TEST_F(SourceTest, RemoteAnswersAreCheckedAndBounded) {
  const std::string json = manifest_compact_json(sample_manifest());
  // White space after a JSON value is allowed, so padding brings a valid manifest to exactly
  // 2097152 bytes. That size must resolve, and one more blank must fail.
  const std::string exact = json + std::string(kMaxManifestBytes - json.size(), ' ');
  serve("/exact.json", exact);
  serve("/over.json", exact + " ");
  // A chunked answer announces no length, so the excess can be noticed only while the body is
  // being read.
  serve("/over-chunked.json", exact + " ", R"(, "chunked": true)");
  // The reverse case: the body is short, but the announced length is one byte over the limit, and
  // that alone is enough to refuse it.
  serve("/lying.json", json, R"(, "content_length": 2097153)");
  serve("/missing.json", "", R"(, "status": 404)");
  serve("/empty.json", "", R"(, "status": 204)");
  serve("/odd.json", "", R"(, "status": 599)");
  // The compact form begins with {"formatVersion": which is 17 characters, so index 17 is the
  // version digit. This relies on that field coming first and having a single digit.
  serve("/v2.json", json.substr(0, 17) + "2" + json.substr(18));
  // Over https only manifests are read: a bundle there is not JSON.
  serve("/pack.hfmpack.zip", make_bundle({{"manifest.json", json}}));
  route(R"({"host": "hollowfen.net", "path": "/to-http", "redirect": "http://hollowfen.net/exact.json"})");
  route(R"({"host": "hollowfen.net", "path": "/to-private", "redirect": "https://192.168.1.5/exact.json"})");
  route(R"({"host": "hollowfen.net", "path": "/to-localhost", "redirect": "https://localhost/exact.json"})");
  route(R"({"host": "hollowfen.net", "path": "/to-user", "redirect": "https://u:p@github.com/exact.json"})");
  route(
      R"({"host": "hollowfen.net", "path": "/to-other", "redirect": "https://raw.hollowfen.net/exact.json"})");
  route(
      R"({"host": "raw.hollowfen.net", "path": "/exact.json", "redirect": "https://hollowfen.net/exact.json"})");
  route(R"({"host": "hollowfen.net", "path": "/to-github", "redirect": "https://github.com/exact.json"})");
  std::string quoted;
  // The manifest is placed inside a JSON string, so its quotes need a backslash: {"a" becomes
  // {\"a".
  for (char ch : json) quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
  route(R"({"host": "hollowfen.net", "path": "/loop/*", "handler": "redirect_countdown", "final_body": ")" +
        quoted + "\"}");

  EXPECT_TRUE(resolve_modpack_source("https://hollowfen.net/exact.json").ok());
  EXPECT_EQ(error_of("https://hollowfen.net/to-other"), "<resolved>") << "another public host";
  // Together with /loop/5 in the table below this fixes the limit: four redirects are followed, a
  // fifth is not.
  EXPECT_EQ(error_of("https://hollowfen.net/loop/4"), "<resolved>") << "four redirects";

  // A forbidden redirect target is reported as a failed fetch, unlike the same kind of address
  // given directly as the source, which has a message of its own.
  const std::string fetch = "Failed to fetch remote modpack manifest: ";
  struct Case {
    std::string path;
    std::string message;  // a trailing blank: a prefix
  };
  const std::vector<Case> cases = {
      {"/over.json", "Remote modpack manifest exceeds size limit"},
      {"/over-chunked.json", "Remote modpack manifest exceeds size limit"},
      {"/lying.json", "Remote modpack manifest exceeds size limit"},
      {"/missing.json", "Remote manifest returned HTTP 404 Not Found"},
      {"/odd.json", "Remote manifest returned HTTP 599 <unknown status code>"},
      {"/empty.json", "Failed to parse remote manifest JSON: "},
      {"/v2.json", "Unsupported modpack format version: 2"},
      {"/pack.hfmpack.zip", "Failed to parse remote manifest JSON: "},
      {"/to-http", fetch},
      {"/to-private", fetch},
      {"/to-localhost", fetch},
      {"/to-user", fetch},
      {"/loop/5", fetch},
  };
  const std::string blocked = "Blocked connection to a local or private address";
  for (const auto& c : cases) {
    const std::string got = error_of("https://hollowfen.net" + c.path);
    if (c.message.back() == ' ') {
      EXPECT_TRUE(got.starts_with(c.message)) << c.path << ": " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.path;
    }
  }
  // A public-looking name whose address is private is refused before any request goes out,
  // whether it is asked for or redirected to.
  for (const std::string& source :
       {std::string("https://github.com/exact.json"), std::string("https://hollowfen.net/to-github")}) {
    const std::string got = error_of(source);
    // The address refusal arrives wrapped in the general fetch message, so the prefix and the
    // inner text are looked for separately.
    EXPECT_TRUE(got.starts_with(fetch) && got.find(blocked) != std::string::npos) << source << ": " << got;
  }
  // SetUp does not clear this server's log, so the check also covers tests that ran earlier in the
  // suite.
  EXPECT_TRUE(private_->requests().empty());
  for (const auto& r : server_->requests()) EXPECT_NE(r.host, "localhost") << r.target;
}

}  // namespace
}  // namespace hfm::modpack::testing
