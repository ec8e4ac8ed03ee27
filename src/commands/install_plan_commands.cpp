/*
 * Registers the async command that resolves an install plan for one release of a mod, using the
 * mod database as its source.
 */
#include "commands/install_plan_commands.hpp"

#include "services/install_plan/install_plan.hpp"
#include "services/moddb/moddb.hpp"

namespace hfm::commands {

void register_install_plan_commands(CommandTable& t) {
  t.add_async("resolve_mod_install_plan", [](Call& c) -> Result<install_plan::InstallPlan> {
    HFM_TRY(std::string modid, c.arg<std::string>("modid"));
    HFM_TRY(std::string name, c.arg<std::string>("modName"));
    HFM_TRY(moddb::ModDbRelease release, c.arg<moddb::ModDbRelease>("release"));
    HFM_TRY(auto dir, c.handle().config_dir());
    // Must stay in scope until the plan is resolved, hence the named local.
    moddb::PersistOnce persist_once(c.state().moddb);
    // The id and the name are both strings, so swapping them would still compile.
    return install_plan::resolve_mod_install_plan(dir, install_plan::moddb_plan_sources(c.state().moddb),
                                                  release, modid, name);
  });
}

}  // namespace hfm::commands
