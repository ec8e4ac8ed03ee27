// The crash analysis over six 2 MiB logs (two crash files, four main logs) with 2,000
// installed mods: median warm time of one analysis. Target: at most 50 ms.
// Usage: bench_crash_analysis [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "services/game_logs/game_logs.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMods = 2000;
constexpr std::size_t kLogBytes = 2 * 1024 * 1024;

// main gives the installed mods the same ids that make_log writes into error tags and stack
// frames, so the logs name mods that are in the list. A change of pattern here reaches both sides.
std::string mod_id(int i) { return "modpack" + std::to_string(i) + "core"; }
std::string mod_name(int i) { return "Generated Mod Number " + std::to_string(i); }

// A game log: mostly ordinary lines, some warnings, an error with a mod tag now and then
// followed by a stack trace that names a mod's types.
std::string make_log(std::mt19937& rng, bool crash) {
  std::string out;
  // The loop below stops at the first entry that reaches kLogBytes, so a log ends a little above 2
  // MiB. Reserving up front spares regrowing the string while it fills.
  out.reserve(kLogBytes + 256);
  long n = 0;
  while (out.size() < kLogBytes) {
    const int mod = static_cast<int>(rng() % kMods);
    const int kind = static_cast<int>(rng() % 100);
    out += "12:" + std::to_string(n % 60) + ":" + std::to_string(n % 59) + " ";
    // kind runs from 0 to 99, so the limits read as percentages of entries: 3% errors and, in a
    // crash log, 1% fatal lines and 6% warnings. In a main log kind 3 falls through to the warning
    // branch, which gives 7% warnings and no fatal line.
    if (kind < 3) {
      out += "[Error] [" + mod_id(mod) + "] Exception: System.NullReferenceException in block update\n";
      for (int k = 0; k < 6; ++k) {
        // The frames name six neighbouring mods, and the modulo keeps them inside the installed
        // range: for mod 1998, k = 3 gives 2001 % 2000 = 1, so modpack1core.
        out += "   at " + mod_id((mod + k) % kMods) + ".Systems.Patch" + std::to_string(k) +
               "(Entity e, float dt)\n";
      }
    } else if (kind < 4 && crash) {
      out += "[Fatal] Unhandled exception: System.InvalidOperationException: collection was modified\n";
    } else if (kind < 10) {
      out += "[Warning] Texture asset not found for item " + std::to_string(rng() % 10000) +
             ", using fallback\n";
    } else {
      out += "[Notification] Loaded chunk column at " + std::to_string(rng() % 100000) + ", " +
             std::to_string(rng() % 100000) + " with 12 entities and 3 block entities\n";
    }
    ++n;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const stdfs::path data = stdfs::temp_directory_path() / ("hfm-bench-crash-" + std::to_string(::getpid()));
  stdfs::remove_all(data);
  // One generator with a fixed seed runs on through all six logs, so their contents differ from
  // each other but repeat from run to run.
  std::mt19937 rng(7);
  const char* files[] = {"crash-reports/crash-a.log", "crash-reports/crash-b.log", "client-main.log",
                         "server-main.log",           "old/client-main.log",       "old/server-main.log"};
  for (const char* rel : files) {
    const stdfs::path p = data / "Logs" / rel;
    stdfs::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // log before analyze_logs reads it.
    std::ofstream(p, std::ios::binary) << make_log(rng, std::string(rel).find("crash") != std::string::npos);
  }
  std::vector<hfm::local_mods::LocalMod> installed(kMods);
  for (int i = 0; i < kMods; ++i) {
    installed[i].modid = mod_id(i);
    installed[i].name = mod_name(i);
    installed[i].filename = "generated-mod-" + std::to_string(i) + "_1.0.0.zip";
    // Indices 0, 3, 6 and so on are disabled: 667 of the 2,000 mods.
    installed[i].enabled = i % 3 != 0;
  }

  std::vector<double> ms;
  std::size_t suspects = 0, analysed = 0;
  for (int r = 0; r < rounds + 1; ++r) {
    const auto t0 = Clock::now();
    auto report = hfm::game_logs::analyze_logs(data, installed);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!report.ok()) {
      std::fprintf(stderr, "analysis failed: %s\n", report.error().c_str());
      return 1;
    }
    suspects = report->suspects.size();
    analysed = report->analyzed_files.size();
    if (r > 0) ms.push_back(took);  // the first round warms the page cache
  }
  std::sort(ms.begin(), ms.end());
  // With 15 rounds this is index 7, the middle one; an even count takes the upper of the two
  // middle values.
  const double median = ms[ms.size() / 2];
  std::printf("crash analysis: %zu files of %zu KiB, %d installed mods, %zu suspects\n", analysed,
              kLogBytes / 1024, kMods, suspects);
  std::printf("  median %.1f ms, best %.1f ms, worst %.1f ms over %d rounds (target <= 50 ms): %s\n", median,
              ms.front(), ms.back(), rounds, median <= 50.0 ? "met" : "MISSED");
  stdfs::remove_all(data);
  return 0;
}
