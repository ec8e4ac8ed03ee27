#include "commands/game_commands.hpp"
#include "services/server/server.hpp"

namespace hfm::commands {
namespace {

// Each captured line as a server-log event. The handle is held weakly: a reader that
// outlives the application drops its lines instead of keeping the state alive.
std::shared_ptr<const server::LogSink> server_log_events(const Call& c) {
  std::weak_ptr<AppHandle> weak = c.shared_handle();
  return std::make_shared<const server::LogSink>([weak](const server::ServerLogLine& line) {
    if (auto handle = weak.lock()) handle->emit("server-log", json::encode_compact(line));
  });
}

}  // namespace

void register_server_commands(CommandTable& t) {
  // The three that may run the server's config generator (up to 15 s) are async, so that
  // a generator that hangs holds up no other command.
  t.add_async("start_dedicated_server", [](Call& c) -> Result<server::ServerStatus> {
    HFM_TRY(std::uint16_t port, c.arg<std::uint16_t>("port"));
    HFM_TRY(std::uint32_t max_clients, c.arg<std::uint32_t>("maxClients"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return server::start_dedicated_server(c.state().server, dir, server_log_events(c), port, max_clients);
  });
  t.add_async("stop_dedicated_server",
              [](Call& c) -> Result<server::ServerStatus> { return server::stop_server(c.state().server); });
  t.add_sync("get_server_status", [](Call& c) -> Result<server::ServerStatus> {
    HFM_TRY(auto dir, c.handle().config_dir());
    return server::get_server_status(c.state().server, dir);
  });
  t.add_sync("get_server_logs", [](Call& c) -> Result<std::vector<server::ServerLogLine>> {
    return server::server_logs(c.state().server);
  });
  t.add_sync("send_server_command", [](Call& c) -> Status {
    HFM_TRY(std::string command, c.arg<std::string>("command"));
    return server::send_server_command(c.state().server, command);
  });
  t.add_sync("get_server_config", [](Call& c) -> Result<server::ServerConfigSummary> {
    HFM_TRY(auto dir, c.handle().config_dir());
    return server::get_server_config(dir);
  });
  t.add_async("save_server_config_cmd", [](Call& c) -> Status {
    HFM_TRY(auto summary, c.arg<server::ServerConfigSummary>("summary"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return server::save_server_config_cmd(dir, summary, *c.state().server.spawner);
  });
  t.add_async("get_server_config_raw", [](Call& c) -> Result<std::string> {
    HFM_TRY(auto dir, c.handle().config_dir());
    return server::get_server_config_raw(dir, *c.state().server.spawner);
  });
  t.add_sync("save_server_config_raw_cmd", [](Call& c) -> Result<server::ServerConfigSummary> {
    HFM_TRY(std::string raw, c.arg<std::string>("raw"));
    HFM_TRY(auto dir, c.handle().config_dir());
    return server::save_server_config_raw_cmd(dir, raw);
  });
}

}  // namespace hfm::commands
