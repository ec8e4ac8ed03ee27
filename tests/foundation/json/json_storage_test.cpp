// Values read from text live in blocks of the reading thread; they must keep ordinary
// ownership: outlive that thread, be freed elsewhere and in any order, and copy out.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/json/json.hpp"

namespace hfm::json {
namespace {

// Long strings (own bytes), a container past one block's share (a block of its own) and
// many small members.
std::string sample_text() {
  std::string text = "{\"big\":[";
  for (int i = 0; i < 5000; ++i) text += (i ? "," : "") + std::to_string(i);
  text += "],\"items\":[";
  for (int i = 0; i < 300; ++i) {
    text += (i ? "," : "");
    text += "{\"name\":\"a name long enough to leave the string " + std::to_string(i) +
            "\",\"tags\":[\"x\",\"y\"],\"n\":" + std::to_string(i) + "}";
  }
  return text + "]}";
}

TEST(JsonStorage, ValuesOutliveTheirThreadAndAreFreedAnywhere) {
  const std::string text = sample_text();
  Value doc;
  std::thread reader([&] { doc = json_value_from_str(text).value(); });
  reader.join();  // the reading thread's blocks are given up here

  // A piece moved out and a copy made outside any read, then the rest freed first.
  Value items = std::move(*doc.as_object()->find("items"));
  Value copy = items.get_array()[7];
  std::vector<Value> kept(items.get_array().begin() + 100, items.get_array().begin() + 110);
  std::thread([d = std::move(doc)]() mutable { d = Value(); }).join();
  items = Value();

  EXPECT_EQ(std::string_view(copy["name"].get_string()), "a name long enough to leave the string 7");
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(to_compact(kept[9]),
            R"({"n":109,"name":"a name long enough to leave the string 109","tags":["x","y"]})");
}

TEST(JsonStorage, ReadsOnManyThreadsAndFailedReadsKeepNothing) {
  const std::string text = sample_text();
  const std::string expected = to_compact(json_value_from_str(text).value());
  std::vector<std::thread> threads;
  std::vector<std::string> written(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        // A text cut short fails after most of its values were built.
        EXPECT_FALSE(json_value_from_str(std::string_view(text).substr(0, text.size() - 3)).ok());
        written[t] = to_compact(json_value_from_str(text).value());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& w : written) EXPECT_EQ(w, expected);
}

#if defined(__SANITIZE_ADDRESS__)
// Room given back inside a block that lives on is still caught by the sanitizer.
TEST(JsonStorageDeathTest, UseOfAFreedValueInsideALiveBlockIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Value v = json_value_from_str(R"(["a string long enough to own its bytes", [1, 2, 3]])").value();
        const char* bytes = v[0].get_string().data();
        v = Value();
        volatile char c = bytes[0];
        (void)c;
      },
      "use-after-(poison|free)");
}
#endif

}  // namespace
}  // namespace hfm::json
