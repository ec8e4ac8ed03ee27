// The plan's outside sources in the running application: the mod database's cached
// detail fetch and the remote modinfo read.
#include "services/install_plan/install_plan.hpp"
#include "services/moddb/moddb.hpp"
#include "services/dependencies/dependencies.hpp"

namespace hfm::install_plan {

PlanSources moddb_plan_sources(moddb::ModDbState& state) {
  PlanSources sources;
  sources.load_detail = [&state](std::string_view modid) { return moddb::load_mod_detail(state, modid); };
  sources.inspect = [&state](const moddb::ModDbRelease& release) {
    return dependencies::inspect_remote_archive(state, release);
  };
  return sources;
}

}  // namespace hfm::install_plan
