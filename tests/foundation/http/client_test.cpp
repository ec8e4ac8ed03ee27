/*
 * Checks the HTTP client end to end against a local HTTPS server that answers for the real host
 * names. A test usually sets routes as JSON, sends requests through a client, then compares the
 * answer or error text with the server's log of what actually arrived. The server is shared by the
 * suite and its log is cleared before each test, so a test that needs answers sets its own routes
 * first. Answers come in two steps, head and then body, and failures are worded differently for
 * each.
 */
#include "foundation/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/https_server/https_server.hpp"

namespace hfm::http {
namespace {

using namespace std::chrono_literals;
using hfm::testing::HttpsServer;

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A bad address
// is recorded as a failure and an empty Url lets the test go on.
url::Url U(std::string_view text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : url::Url{};
}

// Looks at the host only. The scheme is judged elsewhere, as the refused redirect to plain http on
// an allowed host shows.
bool on_game_domain(const url::Url& u) {
  return u.host() == "mods.hollowfen.net" || u.host() == "cdn.hollowfen.net";
}

// The default policy stays on the two game hosts and ends a chain at its fifth redirect.
HttpClient client(std::chrono::milliseconds timeout = 10s,
                  RedirectPolicy policy = make_redirect_policy(on_game_domain, 5)) {
  auto built = build_http_client(kUserAgent, timeout, std::move(policy));
  EXPECT_TRUE(built.ok()) << built.error();
  return std::move(built).value();
}

// The first text is the whole error when a body passes its limit. The second is a prefix, followed
// by the cause when reading breaks off.
const BodyMessages kMessages{"body too large", "read failed: "};

class HttpClientTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. Clients built without a TestTransport reach it through the
  // environment exported here, so this has to happen before they send anything.
  static void SetUpTestSuite() {
    server_ = std::make_unique<HttpsServer>();
    server_->export_env();
  }
  static void TearDownTestSuite() { server_.reset(); }
  // Tests compare the number of logged requests, so requests from an earlier test must not be
  // counted.
  void SetUp() override { server_->clear_log(); }

  static std::unique_ptr<HttpsServer> server_;
};
std::unique_ptr<HttpsServer> HttpClientTest::server_;

TEST_F(HttpClientTest, FollowsFourRedirectsAcrossTrustedHostsAndRefusesTheFifth) {
  // Each answer redirects to the next lower number on the cdn host, and /chain/0 is the final
  // page.
  server_->set_routes(R"({"routes": [{"path": "/chain/*", "handler": "redirect_countdown",
                                      "next_host": "cdn.hollowfen.net"}]})");
  // The path runs 4, 3, 2, 1, 0: four redirects but five requests, the first of them on the mods
  // host.
  auto four = client().get(U("https://mods.hollowfen.net/chain/4"));
  ASSERT_TRUE(four.ok()) << four.error();
  EXPECT_EQ(four->status(), 200);
  EXPECT_EQ(four->redirects_followed(), 4u);
  EXPECT_EQ(four->url().href(), "https://cdn.hollowfen.net/chain/0");
  auto log = server_->requests();
  // This has to stop the test on a mismatch, because log[4] is read below.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].host, "mods.hollowfen.net");
  // The mapping to the local server keeps the real names on the wire.
  for (const auto& r : log) EXPECT_EQ(r.sni, r.host);
  EXPECT_EQ(log[4].host, "cdn.hollowfen.net");

  server_->clear_log();
  auto five = client().get(U("https://mods.hollowfen.net/chain/5"));
  ASSERT_FALSE(five.ok());
  // Pages 5, 4, 3, 2 and 1 are fetched, and the redirect given by /chain/1 is the fifth. The error
  // names the page that sent the redirect, not its target.
  EXPECT_EQ(five.error(),
            "error following redirect for url (https://cdn.hollowfen.net/chain/1): Too many HTTP redirects");
  EXPECT_EQ(server_->requests().size(), 5u);  // the fifth target is never asked for
}

TEST_F(HttpClientTest, RefusesRedirectsToInsecureOrUntrustedTargets) {
  // Each redirect breaks just one rule: the first has an allowed host but plain http, the second
  // has https but a foreign host. The /landing route is there so that a redirect followed by
  // mistake would show up in the log.
  server_->set_routes(R"({"routes": [
      {"path": "/to-http", "redirect": "http://mods.hollowfen.net/landing"},
      {"path": "/to-other-host", "redirect": "https://github.com/landing", "status": 301},
      {"path": "/landing", "body": "should not be reached"}]})");
  for (const char* path : {"/to-http", "/to-other-host"}) {
    SCOPED_TRACE(path);
    server_->clear_log();
    auto r = client().get(U(std::string("https://mods.hollowfen.net") + path));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(": Blocked redirect to untrusted or insecure URL"), std::string::npos)
        << r.error();
    EXPECT_EQ(server_->requests().size(), 1u);
  }
}

TEST_F(HttpClientTest, RefusesPlainHttpBeforeConnecting) {
  auto r = client().get(U("http://mods.hollowfen.net/anything"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "error sending request for url (http://mods.hollowfen.net/anything): URL scheme is not allowed");
  // The empty log confirms that the scheme was refused before any request went out.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpClientTest, RefusesAServerCertificateFromAnUnknownAuthority) {
  // The last argument gives this server a certificate from an authority of its own.
  HttpsServer untrusted(testing::HttpsServerOptions{R"([{"path": "/", "body": "x"}])", {}, true});
  // The client trusts the authority of the shared server but is connected to the other one, so
  // only the issuer of the certificate can be at fault.
  auto built = build_http_client(kUserAgent, 10s, no_redirects(),
                                 TestTransport{server_->ca_file(), untrusted.connect_to()});
  ASSERT_TRUE(built.ok()) << built.error();
  auto r = built->get(U("https://mods.hollowfen.net/"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("error sending request for url (https://mods.hollowfen.net/): "))
      << r.error();
  // Only this one word is required, which leaves the exact wording of the TLS error open.
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(HttpClientTest, BodyLimitsApplyToDeclaredAndReceivedSizes) {
  // /declares-over sends 10 bytes but announces 1001. The chunked routes announce no length, so
  // their bytes are counted on arrival: 300 + 300 + 300 + 100 just fits, while a last chunk of 101
  // crosses the limit.
  server_->set_routes(R"({"routes": [
      {"path": "/exact", "body_size": 1000},
      {"path": "/over", "body_size": 1001},
      {"path": "/declares-over", "body_size": 10, "content_length": 1001},
      {"path": "/chunked-exact", "body_size": 1000, "chunked": true, "chunk_size": 300},
      {"path": "/chunked-over", "body_size": 1001, "chunked": true, "chunk_size": 300}]})");
  struct Case {
    const char* path;
    bool accepted;
  } cases[] = {{"/exact", true},
               {"/over", false},
               {"/declares-over", false},
               {"/chunked-exact", true},
               {"/chunked-over", false}};
  const HttpClient c = client();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto r = c.get(U(std::string("https://cdn.hollowfen.net") + tc.path));
    // The request itself succeeds in every case, because the limit belongs to reading the body and
    // not to the head.
    ASSERT_TRUE(r.ok()) << r.error();
    std::string delivered;
    // An empty Status from the callback means carry on with the next chunk.
    Status st = r->stream_body(1000, kMessages, [&](std::string_view chunk) -> Status {
      delivered += chunk;
      return {};
    });
    EXPECT_LE(delivered.size(), 1000u);  // the crossing chunk is never handed out
    if (tc.accepted) {
      ASSERT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(delivered, HttpsServer::generated_body(0, 1000));
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), "body too large");
    }
  }
  // A declared oversize length is refused before the body is read at all.
  auto r = c.get(U("https://cdn.hollowfen.net/declares-over"));
  ASSERT_TRUE(r.ok());
  bool called = false;
  EXPECT_FALSE(r->stream_body(1000, kMessages, [&](std::string_view) -> Status {
                  called = true;
                  return {};
                }).ok());
  EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, FailuresWhileReadingTheBodyAreReadFailures) {
  // The first three routes deliver a head and then fail: /reset breaks off after 3000 bytes,
  // /short ends 490 bytes early, and /slow needs about 900 ms for its four chunks.
  server_->set_routes(R"({"routes": [
      {"path": "/reset", "body_size": 50000, "chunk_size": 1000, "reset_after": 3000},
      {"path": "/short", "body_size": 10, "content_length": 500},
      {"path": "/slow", "body_size": 4000, "chunk_size": 1000, "interval_ms": 300},
      {"path": "/slow-head", "body": "late", "delay_ms": 1500}]})");
  // The time-out covers the whole transfer, not the gap between chunks: the gaps of 300 ms in
  // /slow are each below 500 ms, yet it must fail.
  const HttpClient quick = client(500ms);
  for (const char* path : {"/reset", "/short", "/slow"}) {
    SCOPED_TRACE(path);
    auto r = quick.get(U(std::string("https://cdn.hollowfen.net") + path));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status(), 200);
    // The limit is far above every body here, so it cannot be the reason for the failure.
    auto body = r->read_body(1'000'000, kMessages);
    ASSERT_FALSE(body.ok());
    EXPECT_TRUE(body.error().starts_with("read failed: error reading response body: ")) << body.error();
  }
  // The time-out runs out before the head arrives: a send failure.
  const auto start = std::chrono::steady_clock::now();
  auto late = quick.get(U("https://cdn.hollowfen.net/slow-head"));
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(
      late.error().starts_with("error sending request for url (https://cdn.hollowfen.net/slow-head): "))
      << late.error();
  // The bound lies between the time-out of 500 ms and the server's delay of 1500 ms, so passing
  // means the client gave up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
}

TEST_F(HttpClientTest, RangeRequestsTakePartialAndWholeAnswers) {
  server_->set_routes(R"({"routes": [
      {"path": "/ranged", "body_size": 1000},
      {"path": "/whole", "body_size": 1000, "ignore_range": true}]})");
  const HttpClient c = client();
  // Both ends of a byte range are included, so 100-199 is 100 bytes and the read limit of 100
  // below is just enough.
  auto partial = c.get(U("https://cdn.hollowfen.net/ranged"), {{"Range", "bytes=100-199"}});
  ASSERT_TRUE(partial.ok()) << partial.error();
  EXPECT_EQ(partial->status(), 206);
  // The odd spelling checks that header names are looked up without regard to case.
  EXPECT_EQ(partial->header("content-RANGE").value_or(""), "bytes 100-199/1000");
  EXPECT_EQ(partial->read_body(100, kMessages).value(), HttpsServer::generated_body(100, 100));

  auto whole = c.get(U("https://cdn.hollowfen.net/whole"), {{"Range", "bytes=100-199"}});
  ASSERT_TRUE(whole.ok()) << whole.error();
  // A server may ignore the range and send everything. That is not an error here, so a caller must
  // look at the status, 200 or 206, before adding the body to a partial file.
  EXPECT_EQ(whole->status(), 200);
  EXPECT_EQ(whole->read_body(1000, kMessages).value().size(), 1000u);
  for (const auto& logged : server_->requests()) EXPECT_EQ(logged.header("range"), "bytes=100-199");
}

TEST_F(HttpClientTest, SendsOurUserAgentWithoutCompressionAndAnswersHead) {
  server_->set_routes(R"({"routes": [{"path": "/file", "body_size": 1234}]})");
  auto r = client().head(U("https://mods.hollowfen.net/file"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->content_length(), 1234u);
  // The declared 1234 bytes exceed the limit of 10, yet this must not count as too large, because
  // an answer to HEAD has no body.
  EXPECT_EQ(r->read_body(10, {"too large", ""}).value(), "");  // HEAD: nothing follows
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "HEAD");
  // Spelled out on purpose instead of using kUserAgent, so a new version number must be entered
  // here as well.
  EXPECT_EQ(log[0].header("user-agent"), "HollowfenModManager/1.2.5");
  // Without this header the client does not ask for compression, so lengths and ranges refer to
  // the bytes of the file itself.
  EXPECT_FALSE(log[0].header("accept-encoding"));
}

TEST_F(HttpClientTest, ReusesConnectionsAndServesSeveralThreadsAtOnce) {
  server_->set_routes(R"({"routes": [{"path": "/small", "body": "ok"},
                                     {"path": "/slowish", "body_size": 3000, "chunk_size": 1000,
                                      "interval_ms": 100}]})");
  const HttpClient c = client();
  for (int i = 0; i < 3; ++i) {
    auto r = c.get(U("https://mods.hollowfen.net/small"));
    ASSERT_TRUE(r.ok()) << r.error();
    // Each body is read to its end before the next request, which leaves the connection free to be
    // used again.
    EXPECT_EQ(r->read_body(10, kMessages).value(), "ok");
  }
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].connection, log[0].connection);
  EXPECT_EQ(log[2].connection, log[0].connection);

  // Overlapping requests on one client each get their own transfer.
  server_->clear_log();
  // One slot for each thread, sized beforehand, so the threads write without a lock.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value, because the loop changes i while the threads are running.
    threads.emplace_back([&, i] {
      auto r = c.get(U("https://cdn.hollowfen.net/slowish"));
      // An error text is stored as the result, so a failed request shows its cause in the
      // comparison with "3000".
      if (!r.ok()) return void(results[i] = r.error());
      auto body = r->read_body(3000, kMessages);
      results[i] = body.ok() ? std::to_string(body->size()) : body.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, "3000");
  std::set<int> connections;
  for (const auto& r : server_->requests()) connections.insert(r.connection);
  // Each answer takes about 200 ms because of the pauses between its chunks, so the four transfers
  // overlap and none can borrow another's connection.
  EXPECT_EQ(connections.size(), 4u);
}

TEST_F(HttpClientTest, FallbackClientStaysHttpsOnlyAndFollowsNoRedirect) {
  server_->set_routes(R"({"routes": [{"path": "/moved", "redirect": "/elsewhere"}]})");
  const HttpClient fallback = build_fallback_http_client();
  auto moved = fallback.get(U("https://mods.hollowfen.net/moved"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  // The redirect comes back as an ordinary answer for the caller to handle, not as an error.
  EXPECT_EQ(moved->status(), 302);
  EXPECT_EQ(moved->header("location"), "/elsewhere");
  EXPECT_FALSE(fallback.get(U("http://mods.hollowfen.net/moved")).ok());
  // Only the https request reached the server, so the plain http one was refused on the client's
  // side.
  EXPECT_EQ(server_->requests().size(), 1u);
}

// A lazy client sets up nothing until its first request, then builds once for all its
// copies, whichever threads ask.
TEST_F(HttpClientTest, ALazyClientIsBuiltOnItsFirstRequestOnly) {
  server_->set_routes(R"({"routes": [{"path": "/lazy", "body": "ok"}]})");
  // Atomic because the builder runs on whichever thread sends the first request.
  std::atomic<int> builds{0};
  // Other clients may already have been counted, so the checks below compare with this starting
  // value.
  const std::size_t cores = detail::cores_built();
  const HttpClient lazy = lazy_http_client([&] {
    ++builds;
    return client();
  });
  // Copied before anything is built, so the copy can only work by sharing the later build with the
  // original.
  const HttpClient copy = lazy;
  EXPECT_EQ(builds.load(), 0);
  EXPECT_EQ(detail::cores_built(), cores);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads use the copy and even ones the original, so both compete for the first
      // request.
      auto r = (i % 2 ? copy : lazy).get(U("https://mods.hollowfen.net/lazy"));
      if (r.ok() && r->status() == 200) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 4);
  EXPECT_EQ(builds.load(), 1);
  // One more core in all: the client made inside the builder counts, and the lazy wrapper and its
  // copy add nothing.
  EXPECT_EQ(detail::cores_built(), cores + 1);
}

TEST(HttpStatusText, UsesOurOwnPhraseTable) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {{200, "200 OK"},
               {404, "404 Not Found"},
               {429, "429 Too Many Requests"},
               {503, "503 Service Unavailable"},
               {599, "599 <unknown status code>"}};
  // The code 599 has no phrase in the table and falls back to a fixed placeholder after the
  // number.
  for (const Case& tc : cases) EXPECT_EQ(status_text(tc.status), tc.text);
}

// The connected-address rule: a second server on another loopback address stands for
// a private host, the first one is let through as if it were public.
TEST_F(HttpClientTest, RefusesLocalOrPrivatePeersAtEveryHop) {
  HttpsServer other(
      testing::HttpsServerOptions{R"([{"path": "/", "body": "private"}])", {}, false, "127.0.0.2"});
  server_->set_routes(R"({"routes": [
      {"path": "/to-self", "redirect": "https://mods.hollowfen.net/landing"},
      {"path": "/to-other", "redirect": "https://cdn.hollowfen.net/"},
      {"path": "/landing", "body": "public"}]})");
  // Each entry maps a host and port to the address actually connected to, with a comma between
  // entries. The two hosts thus end up on different loopback addresses.
  const std::string mapping = "mods.hollowfen.net:443=127.0.0.1:" + std::to_string(server_->port()) +
                              ",cdn.hollowfen.net:443=127.0.0.2:" + std::to_string(other.port());
  // Builds a client with the address rule switched on by ClientOptions. The listed peers count as
  // public, and without the option loopback connections pass, as in the other tests.
  auto build = [&](std::vector<std::string> public_peers) {
    auto built = build_http_client(kUserAgent, 10s, make_redirect_policy(on_game_domain, 5),
                                   TestTransport{server_->ca_file(), mapping, std::move(public_peers)},
                                   ClientOptions{true});
    EXPECT_TRUE(built.ok()) << built.error();
    return std::move(built).value();
  };

  // Loopback is refused once connected, before the request is sent.
  auto refused = build({}).get(U("https://mods.hollowfen.net/landing"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "error sending request for url (https://mods.hollowfen.net/landing): "
            "Blocked connection to a local or private address");
  EXPECT_TRUE(server_->requests().empty());

  const HttpClient c = build({"127.0.0.1"});
  // The redirect leads back to the permitted address, so the rule lets the second hop through as
  // well.
  auto same = c.get(U("https://mods.hollowfen.net/to-self"));
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same->read_body(100, kMessages).value(), "public");

  server_->clear_log();
  // The redirect policy allows the cdn host, so only the address rule can refuse this hop. The
  // error names the second address, and the log shows that the first request was still answered.
  auto hop = c.get(U("https://mods.hollowfen.net/to-other"));
  ASSERT_FALSE(hop.ok());
  EXPECT_EQ(hop.error(),
            "error sending request for url (https://cdn.hollowfen.net/): "
            "Blocked connection to a local or private address");
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpClientTest, AStopRequestEndsTheWaitForTheHead) {
  // The answer would take 20 s and the client would wait up to 60 s, so only the stop request
  // after 200 ms explains the error below.
  server_->set_routes(R"({"routes": [{"path": "/late", "body": "late", "delay_ms": 20000}]})");
  // Declared before the thread that uses it: stopper is destroyed first and joins, so the source
  // outlives its last use.
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto r = client(60s).send(Request{Method::Get, U("https://cdn.hollowfen.net/late"), {}, stop.get_token()});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error sending request for url (https://cdn.hollowfen.net/late): request stopped");
}

}  // namespace
}  // namespace hfm::http
