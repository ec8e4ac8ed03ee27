// The dependency badges of the mods on screen: one inspection per mod, four at a time.
#include <mutex>
#include <unordered_set>

#include "foundation/task/task.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/dependencies/dependencies.hpp"

namespace hfm::dependencies {

std::vector<std::string> batch_inspection_ids(const std::vector<std::string>& modids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& raw : modids) {
    if (out.size() >= kBatchMaxMods) break;
    const std::string_view id = unicode::trim(raw);
    if (id.empty()) continue;
    if (!seen.insert(unicode::ascii_lower(id)).second) continue;
    out.emplace_back(id);
  }
  return out;
}

std::optional<ModDependencyInfo> inspect_remote_modinfo(moddb::ModDbState& state, std::string_view modid) {
  auto detail = moddb::fetch_mod_detail(state, modid);
  if (!detail.ok()) return std::nullopt;
  ModDependencyInfo row;
  row.modid = detail.value().modid;
  const auto& releases = detail.value().releases;
  auto release =
      std::find_if(releases.begin(), releases.end(), [](const auto& r) { return r.mainfile.has_value(); });
  if (release == releases.end()) return row;

  auto info = inspect_remote_archive(state, *release);
  if (!info.ok()) return std::nullopt;
  SplitDependencies split = split_dependencies(info.value().dependencies);
  row.releaseId = release->releaseid;
  row.modidStr = info.value().modid ? info.value().modid : release->modidstr;
  row.modDependencies = std::move(split.mod_dependencies);
  row.gameRequirements = std::move(split.game_requirements);
  return row;
}

std::vector<ModDependencyInfo> inspect_mod_dependencies_batch(moddb::ModDbState& state,
                                                              const std::vector<std::string>& modids) {
  const std::vector<std::string> ids = batch_inspection_ids(modids);
  // Each worker takes the next id in list order when its previous one is done, so at
  // most kBatchConcurrency inspections are in flight and they start in order; the rows
  // come in the order the inspections ended.
  std::vector<ModDependencyInfo> rows;
  std::mutex rows_lock;
  task::parallel_for(ids.size(), task::LoopOptions{kBatchConcurrency, true, {}}, [&](std::size_t i) {
    auto row = inspect_remote_modinfo(state, ids[i]);
    if (!row) return;
    std::lock_guard lock(rows_lock);
    rows.push_back(std::move(*row));
  });
  return rows;
}

}  // namespace hfm::dependencies
