// Ranking speed of the mod database list: 5,000 generated summaries (a tenth of them
// outside ASCII) and eight kinds of search text, with the list's index cached (as the
// search command keeps it) and built afresh per call; the cached figures and the index
// build beside their targets at 5,000 and 50,000 mods; then the same mods and queries
// through Fuse.js under node, for scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/json.hpp"
#include "mod_corpus.hpp"
#include "services/mod_search/mod_search.hpp"
#include "services/moddb/records.hpp"

namespace {

using hfm::moddb::ModDbSummary;
namespace ms = hfm::mod_search;

using namespace hfm_bench;

const std::shared_ptr<const std::vector<ModDbSummary>>& shared_mods() {
  static const auto list = std::make_shared<const std::vector<ModDbSummary>>(generate(kMods));
  return list;
}

const std::vector<ModDbSummary>& mods() { return *shared_mods(); }

const ms::SearchIndex& cached_index() {
  static const auto index = [] {
    auto idx = std::make_unique<ms::SearchIndex>(shared_mods());
    (void)idx->data();  // built once, like the cache's index after the first search
    return idx;
  }();
  return *index;
}

void bm_cached(benchmark::State& state, std::string text) {
  const auto& index = cached_index();
  std::size_t n = 0;
  for (auto _ : state) {
    auto out = ms::rank_search_order(index, text, std::nullopt);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["results"] = static_cast<double>(n);
}

void bm_uncached(benchmark::State& state, std::string text) {
  const auto& list = mods();
  for (auto _ : state) {
    auto out = ms::rank_search_order(list, text, std::nullopt);
    benchmark::DoNotOptimize(out);
  }
}

double median_ms(const ms::SearchIndex& index, const std::string& text, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = ms::rank_search_order(index, text, std::nullopt);
    benchmark::DoNotOptimize(out);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs the reference under node; an empty map when node or fuse.js is not available.
std::map<std::string, std::pair<double, long>> run_fuse(const std::vector<Query>& qs) {
  namespace fs = std::filesystem;
  std::map<std::string, std::pair<double, long>> out;
  const fs::path script = fs::path(HFM_SOURCE_DIR) / "bench" / "search_ranking" / "fuse_rank.cjs";
  if (!fs::exists(script.parent_path() / "node_modules" / "fuse.js")) {
    std::printf("Fuse.js reference skipped: run npm install in %s\n", script.parent_path().c_str());
    return out;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("hfm_bench_search_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  {
    std::string json;
    hfm::json::Writer w(json, false);
    w.begin_array();
    for (const auto& s : mods()) hfm::json::encode(w, s);
    w.end_array();
    std::ofstream(dir / "mods.json", std::ios::binary) << json;
  }
  {
    std::string json;
    hfm::json::Writer w(json, false);
    w.begin_array();
    for (const auto& q : qs) {
      w.begin_object();
      w.key("kind");
      w.string_value(q.kind);
      w.key("text");
      w.string_value(q.text);
      w.end_object();
    }
    w.end_array();
    std::ofstream(dir / "queries.json", std::ios::binary) << json;
  }
  // Every path here is ours; each is quoted for the shell all the same.
  const auto quote = [](const fs::path& p) { return "'" + p.string() + "'"; };
  const std::string cmd = "node " + quote(script) + " " + quote(dir / "mods.json") + " " +
                          quote(dir / "queries.json") + " 21 > " + quote(dir / "fuse.txt");
  if (std::system(cmd.c_str()) != 0) {
    std::printf("Fuse.js reference failed: %s\n", cmd.c_str());
  } else {
    std::ifstream in(dir / "fuse.txt");
    std::string kind;
    double ms_value = 0;
    long count = 0;
    while (in >> kind >> ms_value >> count) out[kind] = {ms_value, count};
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

void compare_with_fuse() {
  const auto qs = queries(mods());
  const auto fuse = run_fuse(qs);
  std::printf("\n%-16s %10s %8s %12s %8s %8s\n", "query", "native ms", "results", "fuse.js ms", "results",
              "ratio");
  for (const auto& q : qs) {
    const double ours = median_ms(cached_index(), q.text, 51);
    const auto n = ms::rank_search_order(cached_index(), q.text, std::nullopt).size();
    const auto it = fuse.find(q.kind);
    if (it == fuse.end()) {
      std::printf("%-16s %10.3f %8zu %12s %8s %8s\n", q.kind, ours, n, "-", "-", "-");
    } else {
      std::printf("%-16s %10.3f %8zu %12.3f %8ld %7.1fx\n", q.kind, ours, n, it->second.first,
                  it->second.second, it->second.first / ours);
    }
  }
}

// The query kinds at `count` mods with a cached index, the median of the kinds and the
// slowest beside their targets; then the index build at that size.
void summary_at(int count, double median_target, double slowest_target, int runs) {
  const auto list =
      count == kMods ? shared_mods() : std::make_shared<const std::vector<ModDbSummary>>(generate(count));
  std::vector<double> builds;
  for (int i = 0; i < 11; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ms::SearchIndex fresh(list);
    benchmark::DoNotOptimize(&fresh.data());
    builds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(builds.begin(), builds.end());
  const ms::SearchIndex index(list);
  (void)index.data();
  std::printf("\n%-16s %10s %8s   (%d mods, cached index, median of %d)\n", "query", "native ms", "results",
              count, runs);
  std::vector<double> kinds;
  for (const auto& q : queries(mods())) {
    const double t = median_ms(index, q.text, runs);
    const auto n = ms::rank_search_order(index, q.text, std::nullopt).size();
    std::printf("%-16s %10.3f %8zu\n", q.kind, t, n);
    kinds.push_back(t);
  }
  std::sort(kinds.begin(), kinds.end());
  const double median = kinds.size() % 2 ? kinds[kinds.size() / 2]
                                         : (kinds[kinds.size() / 2 - 1] + kinds[kinds.size() / 2]) / 2;
  std::printf("median of the kinds %.3f ms (target <= %.1f ms)", median, median_target);
  if (slowest_target > 0) std::printf(", slowest %.3f ms (target <= %.1f ms)", kinds.back(), slowest_target);
  std::printf("\nindex build: median %.1f ms of 11", builds[builds.size() / 2]);
  if (count == kMods) std::printf(" (target <= 10 ms)");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // --no_reference: only the native figures (for profiling).
  bool reference = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no_reference") {
      reference = false;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  for (const auto& q : queries(mods())) {
    benchmark::RegisterBenchmark((std::string("cached_index/") + q.kind).c_str(), bm_cached, q.text)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  }
  for (const auto& q : queries(mods())) {
    benchmark::RegisterBenchmark((std::string("no_index/") + q.kind).c_str(), bm_uncached, q.text)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("build_index", [](benchmark::State& state) {
    for (auto _ : state) {
      ms::SearchIndex index(shared_mods());
      benchmark::DoNotOptimize(&index.data());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary_at(kMods, 0.5, 1.0, 51);
  summary_at(50000, 5.0, 0, 21);
  if (reference) compare_with_fuse();
  return 0;
}
