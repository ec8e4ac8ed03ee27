/*
 * Registers the async command that passes the page's `modids` and the shared mod database state to
 * the dependencies service.
 */
#include "commands/dependency_commands.hpp"

#include "services/dependencies/dependencies.hpp"
#include "services/moddb/moddb.hpp"

namespace hfm::commands {

void register_dependency_commands(CommandTable& t) {
  t.add_async("inspect_mod_dependencies_batch",
              [](Call& c) -> Result<std::vector<dependencies::ModDependencyInfo>> {
                HFM_TRY(auto modids, c.arg<std::vector<std::string>>("modids"));
                // Named so that it lives until the inspection has returned; an unnamed temporary
                // would end at this line.
                moddb::PersistOnce persist_once(c.state().moddb);
                return dependencies::inspect_mod_dependencies_batch(c.state().moddb, modids);
              });
}

}  // namespace hfm::commands
