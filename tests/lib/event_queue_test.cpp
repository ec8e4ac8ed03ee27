/*
 * Checks what a bounded event queue gives up when it overflows: superseded download progress
 * first, then the oldest log lines, then the oldest events of whatever kind. The tests push
 * hand-made JSON payloads, drain the queue and compare what is left and in which order.
 */
#include "lib/event_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hfm::shell::EventQueue;

// The error text goes in as raw JSON, so a message must bring its own quotes while null stays
// bare.
std::string progress(const std::string& modid, int bytes, bool done = false, const char* error = "null") {
  return R"({"modid":")" + modid + R"(","filename":")" + modid + R"(.zip","bytesReceived":)" +
         std::to_string(bytes) + R"(,"totalBytes":null,"done":)" + (done ? "true" : "false") +
         R"(,"error":)" + error + "}";
}

std::string log_line(int n) { return R"({"line":"line )" + std::to_string(n) + R"(","isError":false})"; }

// Drains the queue, so a test can refill it afterwards. The first letter of the name, d or s,
// marks the kind of event.
std::vector<std::string> texts(EventQueue& q) {
  std::vector<std::string> out;
  for (auto& e : q.take_all()) out.push_back(e.name.substr(0, 1) + e.payload);
  return out;
}

TEST(EventQueue, KeepsEverythingInOrderBelowTheBound) {
  EventQueue q(8);
  q.push("download-progress", progress("a", 1));
  q.push("server-log", log_line(1));
  q.push("download-progress", progress("a", 2));
  EXPECT_EQ(texts(q),
            (std::vector<std::string>{"d" + progress("a", 1), "s" + log_line(1), "d" + progress("a", 2)}));
  EXPECT_EQ(q.dropped(), 0u);
  EXPECT_TRUE(q.empty());
}

// Superseded progress goes first; each download's latest and last events stay, in order.
TEST(EventQueue, DropsSupersededProgressBeforeAnythingElse) {
  EventQueue q(8);
  q.push("server-log", log_line(1));
  q.push("download-progress", progress("a", 1));
  q.push("download-progress", progress("b", 1));
  q.push("download-progress", progress("a", 2));
  q.push("download-progress", progress("b", 2, false, R"("Disk full")"));  // b failed
  q.push("download-progress", progress("a", 3));
  q.push("download-progress", progress("c", 1, true));
  q.push("download-progress", progress("a", 4));
  // Progress 1 to 4 of a and 1 of b are superseded. All five go, leaving four events, though
  // dropping one would have met the bound.
  q.push("download-progress", progress("a", 5));  // the ninth: over the bound
  EXPECT_EQ(texts(q),
            (std::vector<std::string>{"s" + log_line(1), "d" + progress("b", 2, false, R"("Disk full")"),
                                      "d" + progress("c", 1, true), "d" + progress("a", 5)}));
  EXPECT_EQ(q.dropped(), 5u);
}

TEST(EventQueue, ThenTheOldestLogLinesThenTheOldestOfAll) {
  EventQueue q(8);
  q.push("download-progress", progress("a", 9, true));
  for (int i = 1; i <= 8; ++i) q.push("server-log", log_line(i));
  // Back to three quarters of the bound (6): the three oldest lines go, the last event stays.
  std::vector<std::string> expected = {"d" + progress("a", 9, true)};
  for (int i = 4; i <= 8; ++i) expected.push_back("s" + log_line(i));
  EXPECT_EQ(texts(q), expected);

  // Nine finished downloads of different mods: nothing is superseded and there are no log lines,
  // so the oldest three, m0 to m2, go.
  for (int i = 0; i < 9; ++i) q.push("download-progress", progress("m" + std::to_string(i), 1, true));
  const auto kept = texts(q);
  ASSERT_EQ(kept.size(), 6u);
  EXPECT_EQ(kept.front(), "d" + progress("m3", 1, true));
  EXPECT_EQ(kept.back(), "d" + progress("m8", 1, true));
}

TEST(EventQueue, BoundsBytesAsWellAsCount) {
  EventQueue q(1'000'000, 64 * 1024);
  const std::string big = R"({"line":")" + std::string(1000, 'x') + R"(","isError":true})";
  // Each payload is 1026 bytes, so at most 63 fit in 65536 and at least 937 are dropped; the count
  // bound is never reached.
  for (int i = 0; i < 1000; ++i) q.push("server-log", big);
  EXPECT_LT(q.size(), 64u);
  EXPECT_GT(q.dropped(), 900u);
}

}  // namespace
