#pragma once
// Hosting and joining a room. Both hold the operation lock for their whole run and
// stop the current room first.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/p2p/addr.hpp"
#include "services/p2p/session.hpp"

namespace hfm::p2p {

inline constexpr std::string_view kRoomAlpn = "hfm-hf-p2p/1";
inline constexpr std::string_view kDefaultRelay = "https://relay.hollowfen.net/";
inline constexpr std::uint16_t kDefaultProxyPort = 42420;

// The room's time limits; the defaults are the product's, tests shorten them.
struct RoomTimings {
  std::chrono::milliseconds relay_wait{15000};
  std::chrono::milliseconds connect{20000};
  std::chrono::milliseconds handshake{20000};
  std::chrono::milliseconds full_handshake{5000};
  std::chrono::milliseconds preamble{5000};
  std::chrono::milliseconds game_server_connect{5000};
};

struct RoomConfig {
  // https relay URLs; a room code may name others, but only public ones are dialled.
  std::vector<std::string> relays;
  RoomTimings timings;
  // The endpoint's UDP socket address.
  std::string bind_ip = "0.0.0.0";
  // Direct addresses offered: a host's in its room code, either side's to the other's
  // probes; unset: its interfaces' (see EndpointOptions).
  std::optional<std::vector<p2pnet::SocketAddr>> announce;
  // Certificates trusted for relays besides the system's (a player's own relay).
  std::string relay_ca_file;
  // Asks the router for a port mapping and offers the mapped address.
  bool port_mapping = false;

  // The built-in relay list, replaced by HFM_P2P_RELAYS (comma-separated https URLs).
  // Test builds also read HFM_TEST_CA_FILE (trusted relay certificates) and
  // HFM_TEST_P2P_BIND (the socket address, so that only loopback is announced) and
  // HFM_TEST_P2P_NO_DIRECT (neither side offers a direct address: relay routes only).
  // HFM_P2P_PORT_MAPPING=0 turns port mapping off; test builds have it off unless it is 1.
  static RoomConfig from_environment();
};

// Parses a comma-separated relay list; entries that are not https URLs are skipped.
std::vector<std::string> parse_relay_list(std::string_view text);

// The ticket's addresses that a joiner dials: IP entries (the endpoint takes at most 8
// per family), and relays that are https and neither local nor private unless they are
// configured. A room code must not steer traffic into the joiner's own network.
std::vector<p2pnet::TransportAddr> dialable_addrs(const std::vector<p2pnet::TransportAddr>& addrs,
                                                  const RoomConfig& config);

Result<P2pStatus> start_p2p_host(P2pSessionState& state, std::uint16_t target_port, const RoomConfig& config);

struct JoinRequest {
  std::string room_code;
  std::optional<std::uint16_t> preferred_port;
};
// The joined room's status; the caller launches the game into `localAddress`.
Result<P2pStatus> join_p2p_room(P2pSessionState& state, const JoinRequest& request, const RoomConfig& config);

}  // namespace hfm::p2p
