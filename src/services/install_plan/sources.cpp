// The plan's outside sources in the running application: the mod database's cached
// detail fetch and, where the inspection service is built, the remote modinfo read.
#include "services/install_plan/install_plan.hpp"
#include "services/moddb/moddb.hpp"
#ifdef HFM_HAVE_DEPENDENCIES
#include "services/dependencies/dependencies.hpp"
#endif

namespace hfm::install_plan {

PlanSources moddb_plan_sources(moddb::ModDbState& state) {
  PlanSources sources;
  sources.load_detail = [&state](std::string_view modid) { return moddb::load_mod_detail(state, modid); };
#ifdef HFM_HAVE_DEPENDENCIES
  sources.inspect = [&state](const moddb::ModDbRelease& release) {
    return dependencies::inspect_remote_archive(state, release);
  };
#endif
  return sources;
}

}  // namespace hfm::install_plan
