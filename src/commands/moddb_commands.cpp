#include "commands/moddb_commands.hpp"

#include "commands/app_handle.hpp"
#include "foundation/task/task.hpp"
#include "services/moddb/moddb.hpp"
#include "services/moddb/updates.hpp"

namespace hfm::commands {

void register_moddb_commands(CommandTable& t) {
  t.add_async("search_moddb", [](Call& c) -> Result<json::RawJson> {
    moddb::SearchArgs args;
    HFM_TRY(args.text, c.arg<std::optional<std::string>>("text"));
    HFM_TRY(args.tag_ids, c.arg<std::vector<std::int64_t>>("tagIds"));
    HFM_TRY(args.game_version_id, c.arg<std::optional<std::int64_t>>("gameVersionId"));
    HFM_TRY(args.order_by, c.arg<std::optional<std::string>>("orderBy"));
    HFM_TRY(auto force, c.arg<std::optional<bool>>("forceRefresh"));
    args.force_refresh = force.value_or(false);
    HFM_TRY(auto found, moddb::search_moddb(c.state().moddb, args));
    // The summaries' JSON is kept with the cached list: the answer is put together from it.
    return json::RawJson{moddb::search_result_json(found)};
  });
  t.add_async("get_moddb_detail", [](Call& c) -> Result<moddb::ModDbDetail> {
    HFM_TRY(std::string modid, c.arg<std::string>("modid"));
    return moddb::fetch_mod_detail(c.state().moddb, modid);
  });
  t.add_async("get_moddb_filters", [](Call& c) -> Result<moddb::ModDbFilters> {
    return moddb::get_moddb_filters(c.state().moddb);
  });
  t.add_async("clear_moddb_cache",
              [](Call& c) -> Status { return moddb::clear_moddb_cache(c.state().moddb); });
  t.add_async("check_mod_updates", [](Call& c) -> Result<std::vector<local_mods::LocalMod>> {
    HFM_TRY(auto dir, c.handle().config_dir());
    return moddb::check_mod_updates(c.state().moddb, dir);
  });
}

void start_moddb_cache_loader(std::shared_ptr<AppHandle> handle, std::filesystem::path cache_dir) {
  // The task keeps the state alive until the load is done; only the exit hook waits
  // for it. Without a thread the cache works in memory only for this run.
  auto task = task::start_task("mod database cache load",
                               [handle = std::move(handle), dir = std::move(cache_dir)](std::stop_token) {
                                 moddb::load_moddb_cache(handle->state().moddb, dir);
                               });
  if (task.ok()) task->detach();
}

}  // namespace hfm::commands
