// Breadth-first resolution of a release's dependencies into an install plan.
#include "services/install_plan/install_plan.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "foundation/unicode/unicode.hpp"
#include "services/local_mods/local_mods.hpp"
#include "services/profiles/profiles.hpp"
#include "services/settings/settings.hpp"

namespace hfm::install_plan {

namespace {

using moddb::ModDbRelease;
using moddb::RemoteModInfo;

// One requirement waiting to be resolved. Depth 1 is a need of the mod being installed, depth 2 a
// need of such a dependency, and so on.
struct Node {
  std::string id;  // as the requiring modinfo wrote it, trimmed by the split
  std::string requirement;
  std::string required_by;
  unsigned depth = 1;
};

// The keys of installed_, visited_ and rows_ all take this form, so ids match whatever their ASCII
// case.
std::string lowered(std::string_view text) { return unicode::ascii_lower(text); }

// A blank id counts as absent, which lets the next source of an id take over.
bool has_text(const std::optional<std::string>& s) { return s && !unicode::is_blank(*s); }

// Writes into the caller's plan while it works through a queue. Call index_installed first, then
// visit for the ids of the primary mod, then take_dependencies to fill the queue, and run last.
// The sources, the preferred version and the plan are held by reference and must outlive the
// resolver.
class Resolver {
 public:
  Resolver(const PlanSources& sources, const std::optional<std::string>& preferred, InstallPlan& plan)
      : sources_(sources), preferred_(preferred), plan_(plan) {}

  // If several copies have the same id, the last one in the listing is used.
  void index_installed(const std::vector<local_mods::LocalMod>& listing) {
    for (const auto& mod : listing) installed_[lowered(mod.modid)] = mod;
  }

  const local_mods::LocalMod* installed(const std::string& key) const {
    auto it = installed_.find(key);
    return it == installed_.end() ? nullptr : &it->second;
  }

  // Without an inspector, or when inspection fails, the release counts as one with no known id or
  // dependencies; neither an error nor a warning results.
  RemoteModInfo inspect(const ModDbRelease& release) const {
    if (!sources_.inspect) return {};
    auto info = sources_.inspect(release);
    return info.ok() ? std::move(info).value() : RemoteModInfo{};
  }

  // Marks an id as handled without giving it a row, so a dependency cycle that leads back to the
  // primary mod ends there.
  void visit(std::string_view id) { visited_.insert(lowered(id)); }

  // Game requirements join the plan (first entry for an id wins); mod dependencies are
  // queued one level deeper when the requirer's depth still allows it.
  void take_dependencies(const std::map<std::string, std::string>& deps, const std::string& required_by,
                         unsigned depth, bool follow) {
    dependencies::SplitDependencies split = dependencies::split_dependencies(deps);
    for (auto& [id, req] : split.game_requirements) plan_.game_requirements.emplace(id, req);
    // Comes after the game requirements on purpose: those are recorded even for a mod whose own
    // dependencies are too deep to follow.
    if (!follow) return;
    for (auto& [id, req] : split.mod_dependencies) queue_.push_back(Node{id, req, required_by, depth});
  }

  // Taking from the front and adding at the back finishes each depth before the next. A mod needed
  // at several depths therefore gets its row, and its version requirement, from the shallowest
  // requirer.
  void run() {
    while (!queue_.empty()) {
      // Moved out before the pop destroys the element; step may also add to this queue.
      Node node = std::move(queue_.front());
      queue_.pop_front();
      if (!step(node)) return;
    }
  }

 private:
  // False when the row limit stops the resolution.
  bool step(const Node& node) {
    const std::string_view trimmed = unicode::trim(node.id);
    if (trimmed.empty()) return true;
    const std::string key = lowered(trimmed);
    if (is_builtin_mod_id(key)) return true;
    // A further requirer only adds its name, once; the row keeps the requirement and the version
    // chosen for the first one.
    if (auto it = rows_.find(key); it != rows_.end()) {
      auto& by = plan_.dependencies[it->second].required_by;
      if (std::find(by.begin(), by.end(), node.required_by) == by.end()) by.push_back(node.required_by);
      return true;
    }
    // Each dependency handled earlier has a row and was caught above, so an id already visited
    // here is one of the primary mod's.
    if (!visited_.insert(key).second) return true;
    // Tested only when a new row is needed, so a plan that ends at exactly kMaxPlanRows gets no
    // warning. Past the limit the rest of the queue is dropped, and the rows so far stay in the
    // plan.
    if (rows_.size() >= kMaxPlanRows) {
      plan_.unresolved_warnings.push_back("Stopped resolving dependencies after " +
                                          std::to_string(kMaxPlanRows) + " items");
      return false;
    }
    const local_mods::LocalMod* copy = installed(key);
    // An installed copy that meets the requirement is kept without asking the mod database, even
    // if a newer release exists.
    if (copy && version_satisfies(copy->version, node.requirement)) {
      DependencyStatus row =
          base_row(node, copy->modid, copy->name, copy->enabled ? kStatusInstalled : kStatusDisabled);
      row.installed_version = copy->version;
      row.installed_filename = copy->filename;
      row.resolved_version = copy->version;
      add_row(key, std::move(row));
      // An enabled copy already works; a disabled one brings its own needs back.
      if (!copy->enabled && node.depth <= kMaxFollowDepth) {
        take_dependencies(copy->dependencies, copy->name, node.depth + 1, true);
      }
      return true;
    }
    // A missing loader is treated like a failed lookup: the dependency gets a warning and a
    // missing row, and the resolution goes on.
    auto detail = sources_.load_detail ? sources_.load_detail(node.id)
                                       : Result<moddb::ModDbDetail>(err("no mod database"));
    if (!detail.ok()) {
      plan_.unresolved_warnings.push_back("Could not find dependency '" + node.id + "' on Hollowfen Mod DB");
      add_row(key, base_row(node, node.id, node.id, kStatusMissing));
      return true;
    }
    const moddb::ModDbDetail& d = detail.value();
    const ModDbRelease* release = find_release(d, std::nullopt, false, preferred_);
    // A release without both a URL and a filename cannot be downloaded, so it counts as none.
    if (!release || !release->mainfile || !release->filename) {
      plan_.unresolved_warnings.push_back("Dependency '" + d.name +
                                          "' has no downloadable release on Mod DB");
      add_row(key, base_row(node, node.id, d.name, kStatusMissing));
      return true;
    }
    const RemoteModInfo info = inspect(*release);
    // The id stated by the release comes first, then the inspected one, then the one asked for.
    // The row is still indexed under the id asked for, so later requirers using that id find it.
    std::string row_id = has_text(release->modidstr) ? *release->modidstr
                         : info.modid                ? *info.modid
                                                     : node.id;
    DependencyStatus row = base_row(node, std::move(row_id), d.name, kStatusDownload);
    // A copy that gets this far does not meet the requirement, so its file is named as the one to
    // replace.
    if (copy) {
      row.installed_version = copy->version;
      row.installed_filename = copy->filename;
      row.replace_old_filename = copy->filename;
    }
    row.resolved_version = release->modversion;
    row.download_url = release->mainfile;
    row.filename = release->filename;
    add_row(key, std::move(row));
    // At depth kMaxFollowDepth the needs are still queued, one level deeper, so rows can reach
    // kMaxFollowDepth + 1; the needs of those are not followed.
    take_dependencies(info.dependencies, d.name, node.depth + 1, node.depth <= kMaxFollowDepth);
    return true;
  }

  static DependencyStatus base_row(const Node& node, std::string modid, std::string name,
                                   std::string_view status) {
    DependencyStatus row;
    row.modid = std::move(modid);
    row.name = std::move(name);
    row.version_requirement = node.requirement;
    row.status = std::string(status);
    row.required_by.push_back(node.required_by);
    return row;
  }

  // The size before the push is the index of the new row. Rows are only ever appended, so stored
  // indexes stay right.
  void add_row(const std::string& key, DependencyStatus row) {
    rows_.emplace(key, plan_.dependencies.size());
    plan_.dependencies.push_back(std::move(row));
  }

  const PlanSources& sources_;
  const std::optional<std::string>& preferred_;
  InstallPlan& plan_;
  std::unordered_map<std::string, local_mods::LocalMod> installed_;
  std::unordered_set<std::string> visited_;
  std::unordered_map<std::string, std::size_t> rows_;  // row key -> index in the plan
  std::deque<Node> queue_;
};

}  // namespace

// Only a release without download data or a failed scan of the installed mods is an error. A
// dependency that cannot be resolved becomes a warning and a missing row in a plan that is still
// returned.
Result<InstallPlan> resolve_install_plan(const PlanSources& sources, const moddb::ModDbRelease& release,
                                         std::string_view modid, std::string_view mod_name,
                                         const std::filesystem::path& data_dir,
                                         const std::optional<std::string>& preferred_game_version) {
  if (!release.mainfile) return err("Selected release has no download URL");
  if (!release.filename) return err("Selected release has no filename");
  HFM_TRY(std::vector<local_mods::LocalMod> listing, local_mods::scan_local_mods(data_dir));

  InstallPlan plan;
  plan.primary_name = std::string(mod_name);
  plan.primary_version = release.modversion;
  plan.primary_url = *release.mainfile;
  plan.primary_filename = *release.filename;

  Resolver resolver(sources, preferred_game_version, plan);
  resolver.index_installed(listing);
  const RemoteModInfo info = resolver.inspect(release);
  plan.primary_modid = has_text(release.modidstr) ? *release.modidstr
                       : info.modid               ? *info.modid
                                                  : std::string(modid);
  // No version is compared: an installed copy of the primary mod is replaced even if it is the
  // same version.
  if (const auto* copy = resolver.installed(lowered(plan.primary_modid))) {
    plan.primary_replace_old_filename = copy->filename;
  }
  // The release may state another id than the one the caller passed; both are marked, so a
  // dependency on either adds no row.
  resolver.visit(plan.primary_modid);
  resolver.visit(modid);
  resolver.take_dependencies(info.dependencies, std::string(mod_name), 1, true);
  resolver.run();
  return plan;
}

// The game version of the active profile takes precedence over the one in the settings. Profiles
// that fail to load are no error; the settings value then stands.
Result<InstallPlan> resolve_mod_install_plan(const std::filesystem::path& config_dir,
                                             const PlanSources& sources, const moddb::ModDbRelease& release,
                                             std::string_view modid, std::string_view mod_name) {
  HFM_TRY(settings::ResolvedDataPath resolved, settings::resolve_data_path(config_dir));
  std::optional<std::string> preferred = resolved.settings.preferred_game_version;
  if (auto list = profiles::load_profiles(config_dir, resolved.data_dir); list.ok()) {
    const auto& active = resolved.settings.active_profile_id;
    for (const auto& p : list.value()) {
      if (active && p.id == *active && p.settings.game_version) {
        preferred = p.settings.game_version;
        break;
      }
    }
  }
  return resolve_install_plan(sources, release, modid, mod_name, resolved.data_dir, preferred);
}

}  // namespace hfm::install_plan
