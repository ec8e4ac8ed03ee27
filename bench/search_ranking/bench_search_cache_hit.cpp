// The whole cache hit of the search command: the list lookup under the cache lock, the
// ranking (with the list's index kept between calls, as typing re-ranks one cached
// list) and the JSON text that goes back to the page, over 5,000 cached summaries.
// No request leaves the process: every search hits the one cached list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/http/client.hpp"
#include "foundation/json/json.hpp"
#include "mod_corpus.hpp"
#include "services/moddb/moddb.hpp"

namespace {

using namespace hfm_bench;
namespace md = hfm::moddb;

constexpr std::uint64_t kNow = 1'700'000'000;

// A state whose cache holds the generated list under the key of a search without tags,
// game version or order; its client is never used.
std::unique_ptr<md::ModDbState> cached_state() {
  auto state = std::make_unique<md::ModDbState>(hfm::http::build_fallback_http_client(),
                                                [] { return std::optional<std::uint64_t>(kNow); });
  auto list = std::make_shared<const std::vector<ModDbSummary>>(generate(kMods));
  state->cache.lists[md::search_cache_key(std::nullopt, {}, std::nullopt, std::nullopt)] = {kNow, list};
  return state;
}

md::ModDbState& state() {
  static const auto s = cached_state();
  return *s;
}

md::SearchArgs args_for(const std::string& text) {
  md::SearchArgs args;
  args.text = text;
  return args;
}

// One search as the command runs it: the body, its answer put together from the kept
// JSON, then that text written as the command's result.
std::size_t search_once(const md::SearchArgs& args, std::size_t& results) {
  auto found = md::search_moddb(state(), args);
  if (!found.ok()) {
    std::fprintf(stderr, "search failed: %s\n", found.error().c_str());
    std::abort();
  }
  results = found.value().size();
  const std::string json = hfm::json::encode_compact(hfm::json::RawJson{md::search_result_json(found.value())});
  benchmark::DoNotOptimize(json.data());
  return json.size();
}

void bm_cache_hit(benchmark::State& bm, std::string text) {
  const md::SearchArgs args = args_for(text);
  std::size_t results = 0, bytes = 0;
  for (auto _ : bm) bytes = search_once(args, results);
  bm.counters["results"] = static_cast<double>(results);
  bm.counters["json_kib"] = static_cast<double>(bytes) / 1024.0;
}

double median_ms(const md::SearchArgs& args, int runs) {
  std::vector<double> times;
  std::size_t results = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    search_once(args, results);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Blank text (no ranking, the whole list encoded), then the ranked kinds of text.
std::vector<Query> hit_queries() {
  std::vector<Query> qs = {{"blank_text", ""}};
  for (const auto& q : queries(*state().cache.lists.begin()->second.data)) qs.push_back(q);
  return qs;
}

void print_medians() {
  std::printf("\nWhole cache hit over %d cached summaries (median of 51)\n", kMods);
  std::printf("%-16s %10s %8s %10s\n", "query", "ms", "results", "json KiB");
  for (const auto& q : hit_queries()) {
    const md::SearchArgs args = args_for(q.text);
    std::size_t results = 0;
    const std::size_t bytes = search_once(args, results);
    std::printf("%-16s %10.3f %8zu %10.1f\n", q.kind, median_ms(args, 51), results,
                static_cast<double>(bytes) / 1024.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The first ranked hit builds the list's index; that cost is measured on its own.
  {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t results = 0;
    search_once(args_for("ore"), results);
    std::printf("first ranked hit (builds the index): %.3f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  for (const auto& q : hit_queries()) {
    benchmark::RegisterBenchmark((std::string("cache_hit/") + q.kind).c_str(), bm_cache_hit, q.text)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_medians();
  return 0;
}
