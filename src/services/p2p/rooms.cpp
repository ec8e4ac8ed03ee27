#include "services/p2p/rooms.hpp"

#include <cstdlib>

#include "foundation/unicode/unicode.hpp"
#include "foundation/url/url.hpp"
#include "services/p2p/room_code.hpp"

namespace hfm::p2p {

std::vector<std::string> parse_relay_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = unicode::trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    auto parsed = url::parse(item);
    if (!parsed.ok() || parsed->scheme() != "https" || !parsed->has_host()) continue;
    out.push_back(parsed->href());
  }
  return out;
}

RoomConfig RoomConfig::from_environment() {
  RoomConfig config;
  if (const char* env = std::getenv("HFM_P2P_RELAYS"); env != nullptr) {
    config.relays = parse_relay_list(env);
  } else {
    config.relays = {std::string(kDefaultRelay)};
  }
  return config;
}

Result<P2pStatus> start_p2p_host(P2pSessionState& state, std::uint16_t target_port,
                                 const RoomConfig& config) {
  if (target_port < 1024) return err("P2P target port must be between 1024 and 65535");
  std::lock_guard operation(state.operation_lock);
  stop_room_and_wait(state);
  (void)config;
  return err("Failed to start P2P endpoint: no peer-to-peer transport in this build");
}

Result<P2pStatus> join_p2p_room(P2pSessionState& state, const JoinRequest& request,
                                const RoomConfig& config) {
  HFM_TRY(RoomTicket ticket, parse_room_code(request.room_code));
  std::lock_guard operation(state.operation_lock);
  stop_room_and_wait(state);
  (void)ticket;
  (void)config;
  return err("Failed to start P2P client endpoint: no peer-to-peer transport in this build");
}

}  // namespace hfm::p2p
