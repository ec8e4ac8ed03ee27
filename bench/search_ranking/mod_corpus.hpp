#pragma once
// The generated mod list of the search benchmarks: 5,000 summaries (a tenth of them
// outside ASCII), each with one word of its own in its name and two in its summary, and
// the kinds of search text they are ranked for. Seeded, so every run and every benchmark
// sees the same list.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "services/moddb/records.hpp"

namespace hfm_bench {

using hfm::moddb::ModDbSummary;

inline constexpr int kMods = 5000;

inline const std::vector<std::string> kWords = {
    "better",     "ruins",    "ore",      "tools",    "farming",   "expanded",  "lantern", "wolves",
    "trader",     "quest",    "storage",  "chests",   "furnace",   "smithing",  "armor",   "weapons",
    "compass",    "boats",    "carts",    "bees",     "honey",     "wine",      "cheese",  "pottery",
    "glass",      "clay",     "copper",   "bronze",   "iron",      "steel",     "silver",  "gems",
    "crystals",   "caves",    "dungeons", "towers",   "castles",   "villages",  "roads",   "bridges",
    "doors",      "roofs",    "stairs",   "fences",   "torches",   "candles",   "seasons", "weather",
    "snow",       "calendar", "hud",      "hotkeys",  "inventory", "backpacks", "saddles", "horses",
    "goats",      "fishing",  "traps",    "hunting",  "bows",      "spears",    "shields", "cloaks",
    "dyes",       "banners",  "signs",    "books",    "journals",  "recipes",   "cooking", "bread",
    "stew",       "herbs",    "flowers",  "saplings", "berries",   "mushrooms", "moss",    "stone",
    "marble",     "gravel",   "water",    "pumps",    "wells",     "windmills", "gears",   "mechanics",
    "automation", "lore",     "music",    "sounds",   "shaders",   "lighting",  "minimap", "waypoints",
    "teleport",   "portals",  "magic",    "alchemy",  "potions"};
inline const std::vector<std::string> kModifiers = {
    "More", "Simple", "Extra",  "Advanced", "Plus",     "Tweaks", "Overhaul", "Fix",
    "Lite", "Redux",  "Reborn", "Classic",  "Improved", "Tier2",  "XL",       "Core"};
inline const std::vector<std::string> kForeign = {
    "Größere",  "Höhlen", "Schmiede", "Bäume",  "Straße", "Forgeron", "Château", "Épées",
    "Légendes", "Руины",  "Кузница",  "Дракон", "Пещеры", "Δράκος",   "Σπαθί",   "村",
    "改良",     "鍛冶屋", "洞窟",     "Łuki",   "Żelazo", "Ölmühle"};
inline const std::vector<std::string> kAuthors = {"Tyron",    "Saraty",  "copygirl", "Dmitri_K",
                                                  "Élodie",   "Jörg",    "Nat",      "mossfoot",
                                                  "IronHand", "BlueFen", "Kazu",     "Ana"};
inline const std::vector<std::string> kTags = {
    "Crafting", "Worldgen",  "QoL",  "Storage",    "Cosmetic", "Library",    "Tweak",    "Utility",
    "Economy",  "Creatures", "Food", "Technology", "Magic",    "Decorative", "Graphics", "Other"};

// A word of its own for each number: syllables spelling `n` (three at least), so that the
// vocabulary grows with the list, as that of a real mod list does.
inline std::string unique_word(std::uint64_t n) {
  static const char* kSyllables[] = {"ka", "lo",  "mi",  "ren", "dus", "vo", "sel", "tha", "gri", "no",
                                     "pe", "qua", "zor", "bi",  "fen", "ul", "ya",  "cro", "hem", "wik"};
  constexpr std::uint64_t kCount = sizeof kSyllables / sizeof *kSyllables;
  std::string w;
  for (int k = 0; k < 3 || n != 0; ++k, n /= kCount) w += kSyllables[n % kCount];
  return w;
}

inline std::string title(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& v) {
  return v[rng() % v.size()];
}

inline std::string ascii_id(const std::string& name) {
  std::string id;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z')
      id += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      id += c;
  }
  return id;
}

inline std::vector<ModDbSummary> generate(int count) {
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
    for (int k = 0; k < n; ++k)
      words.push_back(foreign && k % 2 == 0 ? pick(rng, kForeign) : title(pick(rng, kWords)));
    // One word of the name and two of the summary are the mod's own.
    words.insert(words.begin() + static_cast<long>(rng() % (words.size() + 1)),
                 title(unique_word(3 * static_cast<std::uint64_t>(i))));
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
      const int w = 8 + static_cast<int>(rng() % 18);
      const int own1 = static_cast<int>(rng() % static_cast<unsigned>(w));
      const int own2 = static_cast<int>(rng() % static_cast<unsigned>(w));
      for (int k = 0; k < w; ++k) {
        text += ' ';
        text += foreign && rng() % 3 == 0 ? pick(rng, kForeign) : pick(rng, kWords);
        if (k == own1) text += ' ' + unique_word(3 * static_cast<std::uint64_t>(i) + 1);
        if (k == own2) text += ' ' + unique_word(3 * static_cast<std::uint64_t>(i) + 2);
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
    std::snprintf(date, sizeof date, "2024-%02u-%02u %02u:%02u:00", static_cast<unsigned>(1 + rng() % 12),
                  static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(rng() % 24),
                  static_cast<unsigned>(rng() % 60));
    s.lastreleased = date;
    out.push_back(std::move(s));
  }
  return out;
}

struct Query {
  const char* kind;
  std::string text;
};

inline std::vector<Query> queries(const std::vector<ModDbSummary>& mods) {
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
  return {{"no_alphanumeric", "  --  "},   {"short_prefix", "sto"}, {"exact_name", exact},
          {"two_tokens", "stone bridges"}, {"typo", "lantren"},     {"long_token", joined},
          {"no_match", "qzxwvjk"},         {"non_ascii", "кузница"}};
}

}  // namespace hfm_bench
