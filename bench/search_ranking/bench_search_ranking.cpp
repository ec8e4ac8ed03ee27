// Ranking speed of the mod database list: 5,000 generated summaries (a tenth of them
// outside ASCII) and eight kinds of search text, with the list's index cached (as the
// search command keeps it) and built afresh per call; then the same mods and queries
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
#include "services/mod_search/mod_search.hpp"
#include "services/moddb/records.hpp"

namespace {

using hfm::moddb::ModDbSummary;
namespace ms = hfm::mod_search;

constexpr int kMods = 5000;

const std::vector<std::string> kWords = {
    "better", "ruins", "ore", "tools", "farming", "expanded", "lantern", "wolves", "trader", "quest",
    "storage", "chests", "furnace", "smithing", "armor", "weapons", "compass", "boats", "carts",
    "bees", "honey", "wine", "cheese", "pottery", "glass", "clay", "copper", "bronze", "iron",
    "steel", "silver", "gems", "crystals", "caves", "dungeons", "towers", "castles", "villages",
    "roads", "bridges", "doors", "roofs", "stairs", "fences", "torches", "candles", "seasons",
    "weather", "snow", "calendar", "hud", "hotkeys", "inventory", "backpacks", "saddles", "horses",
    "goats", "fishing", "traps", "hunting", "bows", "spears", "shields", "cloaks", "dyes", "banners",
    "signs", "books", "journals", "recipes", "cooking", "bread", "stew", "herbs", "flowers",
    "saplings", "berries", "mushrooms", "moss", "stone", "marble", "gravel", "water", "pumps",
    "wells", "windmills", "gears", "mechanics", "automation", "lore", "music", "sounds", "shaders",
    "lighting", "minimap", "waypoints", "teleport", "portals", "magic", "alchemy", "potions"};
const std::vector<std::string> kModifiers = {"More", "Simple", "Extra", "Advanced", "Plus", "Tweaks",
                                             "Overhaul", "Fix", "Lite", "Redux", "Reborn", "Classic",
                                             "Improved", "Tier2", "XL", "Core"};
const std::vector<std::string> kForeign = {
    "Größere", "Höhlen", "Schmiede", "Bäume", "Straße", "Forgeron", "Château", "Épées", "Légendes",
    "Руины", "Кузница", "Дракон", "Пещеры", "Δράκος", "Σπαθί", "村", "改良", "鍛冶屋", "洞窟", "Łuki",
    "Żelazo", "Ölmühle"};
const std::vector<std::string> kAuthors = {"Tyron", "Saraty", "copygirl", "Dmitri_K", "Élodie", "Jörg",
                                           "Nat", "mossfoot", "IronHand", "BlueFen", "Kazu", "Ana"};
const std::vector<std::string> kTags = {"Crafting", "Worldgen", "QoL", "Storage", "Cosmetic", "Library",
                                        "Tweak", "Utility", "Economy", "Creatures", "Food",
                                        "Technology", "Magic", "Decorative", "Graphics", "Other"};

std::string title(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& v) {
  return v[rng() % v.size()];
}

std::string ascii_id(const std::string& name) {
  std::string id;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') id += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
  }
  return id;
}

std::vector<ModDbSummary> generate(int count) {
  std::mt19937 rng(20240501);
  std::vector<ModDbSummary> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const bool foreign = i % 10 == 7;
    ModDbSummary s;
    s.modid = 1000 + i;
    s.assetid = 50000 + i;
    std::vector<std::string> words;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) words.push_back(foreign && k % 2 == 0 ? pick(rng, kForeign) : title(pick(rng, kWords)));
    if (rng() % 3 == 0) words.push_back(pick(rng, kModifiers));
    const bool camel = !foreign && rng() % 5 == 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k && !camel) s.name += ' ';
      s.name += words[k];
    }
    const std::string id = ascii_id(s.name);
    if (!id.empty()) s.modidstrs.push_back(id + (rng() % 4 == 0 ? std::to_string(i % 7) : ""));
    if (!foreign) {
      std::string alias;
      for (std::size_t k = 0; k < words.size(); ++k) alias += (k ? "-" : "") + ascii_id(words[k]);
      s.urlalias = alias;
    }
    if (rng() % 10) s.author = pick(rng, kAuthors);
    for (int k = 0, t = static_cast<int>(rng() % 4); k < t; ++k) s.tags.push_back(pick(rng, kTags));
    if (rng() % 8) {
      std::string text = foreign ? pick(rng, kForeign) : std::string("Adds");
      for (int k = 0, w = 8 + static_cast<int>(rng() % 18); k < w; ++k) {
        text += ' ';
        text += foreign && rng() % 3 == 0 ? pick(rng, kForeign) : pick(rng, kWords);
      }
      text += '.';
      s.summary = text;
    }
    s.downloads = static_cast<std::int64_t>(std::exp(std::uniform_real_distribution<double>(0, 13)(rng)));
    s.follows = static_cast<std::int64_t>(rng() % 2000);
    s.trendingpoints = static_cast<std::int64_t>(rng() % 500);
    s.comments = static_cast<std::int64_t>(rng() % 300);
    s.side = "both";
    s.type = "mod";
    s.logo = "https://example.invalid/logo/" + std::to_string(i) + ".png";
    char date[32];
    std::snprintf(date, sizeof date, "2024-%02u-%02u %02u:%02u:00", 1 + rng() % 12, 1 + rng() % 28,
                  static_cast<unsigned>(rng() % 24), static_cast<unsigned>(rng() % 60));
    s.lastreleased = date;
    out.push_back(std::move(s));
  }
  return out;
}

struct Query {
  const char* kind;
  std::string text;
};

std::vector<Query> queries(const std::vector<ModDbSummary>& mods) {
  // An ASCII name of several words for the exact-name query.
  std::string exact = mods[2500].name;
  for (std::size_t i = 2500; i < mods.size(); ++i) {
    if (i % 10 != 7 && mods[i].name.find(' ') != std::string::npos) {
      exact = mods[i].name;
      break;
    }
  }
  // Two adjacent words of a name run together with a typo: only the joined-token rule finds it.
  std::string joined = "stonebridgez";
  for (std::size_t i = 100; i < mods.size(); ++i) {
    const std::string& name = mods[i].name;
    const auto space = name.find(' ');
    if (i % 10 == 7 || space == std::string::npos || name.find(' ', space + 1) != std::string::npos) continue;
    std::string candidate = ascii_id(name);
    if (candidate.size() < 10) continue;
    candidate.back() = candidate.back() == 'z' ? 'q' : 'z';
    joined = candidate;
    break;
  }
  return {{"no_alphanumeric", "  --  "}, {"short_prefix", "sto"},
          {"exact_name", exact},         {"two_tokens", "stone bridges"},
          {"typo", "lantren"},           {"long_token", joined},
          {"no_match", "qzxwvjk"},       {"non_ascii", "кузница"}};
}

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
    auto out = ms::rank_search_results(index, text, std::nullopt);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["results"] = static_cast<double>(n);
}

void bm_uncached(benchmark::State& state, std::string text) {
  const auto& list = mods();
  for (auto _ : state) {
    auto out = ms::rank_search_results(list, text, std::nullopt);
    benchmark::DoNotOptimize(out);
  }
}

double median_ms(const std::string& text, int runs) {
  const auto& index = cached_index();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = ms::rank_search_results(index, text, std::nullopt);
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
  const fs::path dir = fs::temp_directory_path() / ("hfm_bench_search_" + std::to_string(std::random_device{}()));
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
    const double ours = median_ms(q.text, 51);
    const auto n = ms::rank_search_results(cached_index(), q.text, std::nullopt).size();
    const auto it = fuse.find(q.kind);
    if (it == fuse.end()) {
      std::printf("%-16s %10.3f %8zu %12s %8s %8s\n", q.kind, ours, n, "-", "-", "-");
    } else {
      std::printf("%-16s %10.3f %8zu %12.3f %8ld %7.1fx\n", q.kind, ours, n, it->second.first,
                  it->second.second, it->second.first / ours);
    }
  }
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
  if (reference) compare_with_fuse();
  return 0;
}
