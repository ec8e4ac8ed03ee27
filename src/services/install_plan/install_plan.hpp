#pragma once
// The install plan of one chosen release: the primary archive, every mod it needs
// (directly or through other mods) with what must happen to it, the requirements on
// the game itself, and warnings for what stayed unresolved. Reads, never writes.
//
// Blocking; the network steps (remote modinfo reads, detail fetches) run one at a time.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"
#include "services/install_plan/release_match.hpp"
#include "services/moddb/records.hpp"

namespace hfm::moddb {
struct ModDbState;
}

namespace hfm::install_plan {

inline constexpr std::size_t kMaxPlanRows = 40;
// Dependencies of a node are followed while its depth is at most this.
inline constexpr unsigned kMaxFollowDepth = 5;

inline constexpr std::string_view kStatusInstalled = "installed";
inline constexpr std::string_view kStatusDisabled = "disabled";
inline constexpr std::string_view kStatusDownload = "download";
inline constexpr std::string_view kStatusMissing = "missing";

struct DependencyStatus {
  std::string modid;
  std::string name;
  std::string version_requirement;
  std::string status;
  std::optional<std::string> installed_version;
  std::optional<std::string> installed_filename;
  std::optional<std::string> resolved_version;
  std::optional<std::string> download_url;
  std::optional<std::string> filename;
  std::optional<std::string> replace_old_filename;
  std::vector<std::string> required_by;
  bool operator==(const DependencyStatus&) const = default;
};

inline auto json_record(json::Tag<DependencyStatus>) {
  using json::field;
  using D = DependencyStatus;
  return json::record<D>(
      "DependencyStatus", field("modid", &D::modid), field("name", &D::name),
      field("versionRequirement", &D::version_requirement), field("status", &D::status),
      field("installedVersion", &D::installed_version), field("installedFilename", &D::installed_filename),
      field("resolvedVersion", &D::resolved_version), field("downloadUrl", &D::download_url),
      field("filename", &D::filename), field("replaceOldFilename", &D::replace_old_filename),
      field("requiredBy", &D::required_by));
}

struct InstallPlan {
  std::string primary_modid;
  std::string primary_name;
  std::optional<std::string> primary_version;
  std::string primary_url;
  std::string primary_filename;
  std::optional<std::string> primary_replace_old_filename;
  std::map<std::string, std::string> game_requirements;
  std::vector<DependencyStatus> dependencies;
  std::vector<std::string> unresolved_warnings;
  bool operator==(const InstallPlan&) const = default;
};

inline auto json_record(json::Tag<InstallPlan>) {
  using json::field;
  using P = InstallPlan;
  return json::record<P>("InstallPlan", field("primaryModid", &P::primary_modid),
                         field("primaryName", &P::primary_name), field("primaryVersion", &P::primary_version),
                         field("primaryUrl", &P::primary_url), field("primaryFilename", &P::primary_filename),
                         field("primaryReplaceOldFilename", &P::primary_replace_old_filename),
                         field("gameRequirements", &P::game_requirements),
                         field("dependencies", &P::dependencies),
                         field("unresolvedWarnings", &P::unresolved_warnings));
}

// Where a resolution gets what lies outside the machine. Any failure of either is
// absorbed by the plan (a release without known dependencies, a "missing" row).
struct PlanSources {
  // What a release's archive declares in its modinfo.json, read remotely.
  std::function<Result<moddb::RemoteModInfo>(const moddb::ModDbRelease&)> inspect;
  // The mod's detail record from the mod database (through its cache).
  std::function<Result<moddb::ModDbDetail>(std::string_view modid)> load_detail;
};

// The mod database's cached detail fetch and remote archive inspection.
PlanSources moddb_plan_sources(moddb::ModDbState& state);

// "Selected release has no download URL", "Selected release has no filename", or the
// local listing's message; everything after the listing is absorbed into the plan.
Result<InstallPlan> resolve_install_plan(const PlanSources& sources, const moddb::ModDbRelease& release,
                                         std::string_view modid, std::string_view mod_name,
                                         const std::filesystem::path& data_dir,
                                         const std::optional<std::string>& preferred_game_version);

// The command's work: settings and data folder from `config_dir`, the preferred game
// version of the active profile (else of the settings), then resolve_install_plan.
Result<InstallPlan> resolve_mod_install_plan(const std::filesystem::path& config_dir,
                                             const PlanSources& sources, const moddb::ModDbRelease& release,
                                             std::string_view modid, std::string_view mod_name);

}  // namespace hfm::install_plan
