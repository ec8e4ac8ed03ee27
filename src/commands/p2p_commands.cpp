#include "commands/p2p_commands.hpp"

#include "services/p2p/rooms.hpp"

namespace hfm::commands {

namespace {

// The joined room's game launch goes through the game's own `join_server` command, so
// its checks and messages are the ones the page knows.
Status launch_into(const CommandTable& table, const Call& c, const std::string& address) {
  const auto* entry = table.find("join_server");
  if (!entry) return err("Command join_server not found");
  json::Object args{json::Member{"address", json::Value(address)}};
  Call launch("join_server", json::Value(std::move(args)), c.shared_handle());
  auto answer = entry->run(launch);
  if (!answer.ok()) return answer.take_error();
  return {};
}

}  // namespace

void register_p2p_commands(CommandTable& t) {
  t.add_async("start_p2p_host", [](Call& c) -> Result<p2p::P2pStatus> {
    HFM_TRY(std::uint16_t port, c.arg<std::uint16_t>("targetPort"));
    return p2p::start_p2p_host(c.state().p2p, port, p2p::RoomConfig::from_environment());
  });
  t.add_async("join_p2p_room", [&t](Call& c) -> Result<p2p::P2pStatus> {
    p2p::JoinRequest request;
    HFM_TRY(request.room_code, c.arg<std::string>("roomCode"));
    HFM_TRY(request.preferred_port, c.arg<std::optional<std::uint16_t>>("preferredPort"));
    HFM_TRY(bool launch, c.arg<bool>("launchGame"));
    HFM_TRY(p2p::P2pStatus status,
            p2p::join_p2p_room(c.state().p2p, request, p2p::RoomConfig::from_environment()));
    if (launch) {
      if (auto launched = launch_into(t, c, *status.local_address); !launched.ok()) {
        // The answer says the join failed: no room keeps running behind it.
        (void)p2p::stop_p2p(c.state().p2p);
        return launched.take_error();
      }
    }
    return status;
  });
  t.add_sync("stop_p2p", [](Call& c) -> Result<p2p::P2pStatus> { return p2p::stop_p2p(c.state().p2p); });
  t.add_sync("get_p2p_status",
             [](Call& c) -> Result<p2p::P2pStatus> { return p2p::get_p2p_status(c.state().p2p); });
}

}  // namespace hfm::commands
