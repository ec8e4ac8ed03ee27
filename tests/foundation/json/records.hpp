/*
 * Defines plain structs and, for each, a json_record function that ties JSON keys to member
 * pointers. The order of the field calls is the order in which an encoded record lists its
 * members, so moving one changes the output.
 */
#pragma once
// Small records shaped like the system's, for the message tables.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/json/json.hpp"

namespace jt {

struct BatchItem {
  std::string modid;
  std::string url;
  std::string filename;
  std::optional<std::string> replaceOldFilename;
};
// The Tag argument only carries the type. It also lets argument-dependent lookup reach this
// overload through the namespace of BatchItem, so the function must stay in that namespace.
inline auto json_record(hfm::json::Tag<BatchItem>) {
  using namespace hfm::json;
  return record<BatchItem>("BatchDownloadItem", field("modid", &BatchItem::modid),
                           field("url", &BatchItem::url), field("filename", &BatchItem::filename),
                           field("replaceOldFilename", &BatchItem::replaceOldFilename));
}

struct EnableItem {
  std::string modid;
  std::string filename;
  // The same description as a static member, which needs no Tag argument because the class itself
  // names the type.
  static auto json_record() {
    using namespace hfm::json;
    return record<EnableItem>("EnableModItem", field("modid", &EnableItem::modid),
                              field("filename", &EnableItem::filename));
  }
};

struct Summary {
  std::uint16_t port = 0;
  std::optional<std::string> name;
};
inline auto json_record(hfm::json::Tag<Summary>) {
  using namespace hfm::json;
  return record<Summary>("ServerConfigSummary", field("port", &Summary::port), field("name", &Summary::name));
}

struct Prefs {
  std::optional<std::string> theme;
  bool onboardingCompleted = true;
  bool autoCheckUpdates = true;
  std::string mode;
};
inline auto json_record(hfm::json::Tag<Prefs>) {
  using namespace hfm::json;
  // The values passed here differ from the member initializers: false against true for
  // onboardingCompleted, "default" against an empty string for mode. That lets a test tell which
  // of the two was applied.
  return record<Prefs>("AppSettings", field("theme", &Prefs::theme),
                       field_or("onboardingCompleted", &Prefs::onboardingCompleted, false),
                       field_or_default("autoCheckUpdates", &Prefs::autoCheckUpdates),
                       field_or("mode", &Prefs::mode, "default"));
}

struct Listing {
  std::int64_t total = 0;
  std::vector<EnableItem> mods;
  // Iteration order is unspecified, so encoded text holding several tags cannot be compared as a
  // whole.
  std::unordered_map<std::string, std::string> tags;
  std::vector<std::uint32_t> counts;
  hfm::json::Value raw;
  std::optional<double> score;
};
inline auto json_record(hfm::json::Tag<Listing>) {
  using namespace hfm::json;
  return record<Listing>("ModDbListResponse", field("total", &Listing::total), field("mods", &Listing::mods),
                         field("tags", &Listing::tags), field("counts", &Listing::counts),
                         field("raw", &Listing::raw), field("score", &Listing::score));
}

}  // namespace jt
