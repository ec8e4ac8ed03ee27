/*
 * Checks how raw output bytes become log lines and how the latest lines are kept. The splitter is
 * fed the same bytes in pieces of several sizes, since a pipe may cut its data anywhere, and has
 * to give the same lines each time; the ring is then filled one past its capacity to see what
 * drops out.
 */
#include <gtest/gtest.h>

#include "services/server/server.hpp"

namespace hfm::server {
namespace {

std::vector<std::string> split(std::string_view bytes, std::size_t chunk, bool finish = true) {
  std::vector<std::string> lines;
  // The callback writes into the local vector, which is declared first and so outlives the
  // splitter.
  LineSplitter s([&](std::string line) { lines.push_back(std::move(line)); });
  for (std::size_t i = 0; i < bytes.size(); i += chunk) s.feed(bytes.substr(i, chunk));
  if (finish) s.finish();
  return lines;
}

TEST(LineSplitter, EndsLimitsAndRepairs) {
  const std::string k4096(4096, 'a');
  const std::string mark = "... [truncated]";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"LF and CR LF", "one\ntwo\r\n\nthree", {"one", "two", "", "three"}},
      {"CR before the end stays", "last\r", {"last\r"}},
      {"CR inside a line stays", "a\rb\n", {"a\rb"}},
      {"4,096 bytes whole", k4096 + "\n", {k4096}},
      {"4,097 bytes cut and marked", k4096 + "b\n", {k4096 + mark}},
      {"4,096 bytes and CR LF: the CR is the 4,097th", k4096 + "\r\n", {k4096 + mark}},
      {"4,095 bytes and CR LF", std::string(4095, 'a') + "\r\n", {std::string(4095, 'a')}},
      {"a long unfinished last line", k4096 + "zz", {k4096 + mark}},
      {"invalid UTF-8 replaced", "ok \xff\n", {"ok \xEF\xBF\xBD"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    // With pieces of one byte, the CR and its LF arrive in separate calls; 8,192 is longer than
    // every row, so each goes in whole.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{8192}}) {
      EXPECT_EQ(split(c.bytes, chunk), c.want) << c.name << ", chunks of " << chunk;
    }
  }
}

TEST(LogRing, KeepsTheLast400InOrder) {
  LogRing ring;
  for (int i = 1; i <= 401; ++i) ring.push({"line " + std::to_string(i), i % 2 == 0});
  auto lines = ring.lines();
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front().line, "line 2");
  EXPECT_TRUE(lines.front().is_error);
  EXPECT_EQ(lines.back().line, "line 401");
  ring.clear();
  EXPECT_TRUE(ring.lines().empty());
  ring.push({"after", false});
  EXPECT_EQ(ring.lines(), (std::vector<ServerLogLine>{{"after", false}}));
}

}  // namespace
}  // namespace hfm::server
