// The ranged GET and the bounded body read, over a scripted transport.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "services/dependencies/dependencies.hpp"

namespace {

using namespace hfm::dependencies;
using fixtures::Answer;
using fixtures::FakeArchiveServer;

// Tests one ranged GET at a time: the answer's status, the cap on its body and the wording of its
// errors. Each test scripts a single answer, calls fetch_byte_range with a label, and compares
// either status and body size or the message, in which the label must appear. A 206 is held to the
// caller's limit, while a 200, taken as the whole file, is held to a fixed 2 MiB. The URL is
// parsed once and shared, as its value plays no part in the results.
const hfm::url::Url& any_url() {
  static const hfm::url::Url u = hfm::url::parse("https://cdn.hollowfen.net/a.zip").value();
  return u;
}

TEST(FetchByteRange, AnswersAndCaps) {
  constexpr std::uint64_t kTwoMiB = 2097152;
  struct Case {
    const char* what;
    Answer answer;
    // Passed apart from the range itself: the requested span is 1000 bytes in each case, whatever
    // the limit.
    std::uint64_t limit;
    std::string expect;  // "ok <status> <body size>" or the message
  };
  // An empty `declared` stands for an answer without a length, where an oversize body can only be
  // noticed while it is being read.
  auto answer = [](int status, std::size_t size, std::optional<std::uint64_t> declared) {
    Answer a;
    a.status = status;
    a.body.assign(size, 'x');
    a.content_length = declared;
    return a;
  };
  // The caps are inclusive: 100 bytes pass a limit of 100 and 101 do not, whether or not the
  // length was declared. The first row shows that a limit of 10 does not apply to a 200, and the
  // second that a limit of 8 MiB does not raise the fixed cap.
  const Case cases[] = {
      {"200 within 2 MiB is the whole file", answer(200, kTwoMiB, kTwoMiB), 10, "ok 200 2097152"},
      {"200 above 2 MiB fails whatever the limit", answer(200, kTwoMiB + 1, kTwoMiB + 1), 4 * kTwoMiB,
       "L exceeds size limit"},
      {"206 shorter than the range is kept", answer(206, 3, 3), 100, "ok 206 3"},
      {"206 longer than the range is kept", answer(206, 90, 90), 100, "ok 206 90"},
      {"declared length equal to the cap", answer(206, 100, 100), 100, "ok 206 100"},
      {"declared length one past the cap", answer(206, 101, 101), 100, "L exceeds size limit"},
      {"undeclared body crossing the cap", answer(206, 101, std::nullopt), 100, "L exceeds size limit"},
      {"empty 206", answer(206, 0, 0), 100, "ok 206 0"},
      {"404", answer(404, 5, 5), 100, "Unexpected HTTP 404 reading L"},
      {"416", answer(416, 0, 0), 100, "Unexpected HTTP 416 reading L"},
  };
  for (const Case& c : cases) {
    FakeArchiveServer server;
    server.script = [&](const std::string&) { return c.answer; };
    auto got = fetch_byte_range(server, any_url(), "L", 1000, 1999, c.limit);
    const std::string text =
        got.ok() ? "ok " + std::to_string(got.value().status) + " " + std::to_string(got.value().body.size())
                 : got.error();
    EXPECT_EQ(text, c.expect) << c.what;
    // One request is logged even on failure, so nothing is retried.
    EXPECT_EQ(server.log, std::vector<std::string>{"GET 1000-1999"}) << c.what;
  }
}

TEST(FetchByteRange, OversizeDeclaredAndErrorStatusReadNoBody) {
  // The 206 declares 1000 bytes against a limit of 10, and the 404 is refused by its status. Both
  // must be decided from the headers, before the first chunk is read.
  for (int status : {206, 404}) {
    FakeArchiveServer server;
    server.script = [&](const std::string&) {
      Answer a;
      a.status = status;
      a.content_length = 1000;
      a.body.assign(1000, 'x');
      return a;
    };
    EXPECT_FALSE(fetch_byte_range(server, any_url(), "L", 0, 9, 10).ok());
    EXPECT_EQ(*server.chunks_read, 0u) << status;
  }
}

TEST(FetchByteRange, TransportFailuresCarryTheLabel) {
  FakeArchiveServer broken_body;
  broken_body.script = [](const std::string&) {
    Answer a;
    a.status = 206;
    a.body = "abc";
    a.fail_after = "connection reset";
    return a;
  };
  // The status was accepted and the body broke off, hence "Failed reading". A request that gets no
  // response at all is worded differently, as the next case shows.
  EXPECT_EQ(fetch_byte_range(broken_body, any_url(), "ZIP EOCD", 0, 9, 10).error(),
            "Failed reading ZIP EOCD: connection reset");

  // The two methods fail with different texts, so the expected "timed out" also shows that the
  // error came from get and not from head.
  struct Unreachable final : ArchiveTransport {
    hfm::Result<std::unique_ptr<ArchiveResponse>> head(const hfm::url::Url&) override {
      return hfm::err("down");
    }
    hfm::Result<std::unique_ptr<ArchiveResponse>> get(const hfm::url::Url&, hfm::http::HeaderList) override {
      return hfm::err("timed out");
    }
  } unreachable;
  EXPECT_EQ(fetch_byte_range(unreachable, any_url(), "ZIP64 EOCD", 0, 9, 10).error(),
            "Failed range request for ZIP64 EOCD: timed out");
}

}  // namespace
