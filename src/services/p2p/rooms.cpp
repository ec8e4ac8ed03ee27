/*
 * Settles which relays and addresses a room uses. The environment is read into a RoomConfig, and
 * dialable_addrs later filters a ticket's addresses against that config. Relay URLs are kept in
 * the parser's normal form on both sides, which is what makes their comparison by plain string
 * work.
 */
#include "services/p2p/rooms.hpp"

#include <algorithm>
#include <cstdlib>

#include "foundation/unicode/unicode.hpp"
#include "foundation/url/guards.hpp"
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
    // The order matters: `parsed` may be read only once ok() has held. Empty items, as in "a,,b",
    // are dropped here too.
    if (!parsed.ok() || parsed->scheme() != "https" || !parsed->has_host()) continue;
    out.push_back(parsed->href());
  }
  return out;
}

RoomConfig RoomConfig::from_environment() {
  RoomConfig config;
  // Only an unset variable selects the default relay; one that is set but empty gives an empty
  // list.
  if (const char* env = std::getenv("HFM_P2P_RELAYS"); env != nullptr) {
    config.relays = parse_relay_list(env);
  } else {
    config.relays = {std::string(kDefaultRelay)};
  }
  const char* mapping = std::getenv("HFM_P2P_PORT_MAPPING");
#ifdef HFM_TEST_SEAMS
  // Tests never ask the machine's own router.
  config.port_mapping = mapping != nullptr && std::string_view(mapping) == "1";
#else
  // Only the exact text "0" turns mapping off; "false" leaves it on.
  config.port_mapping = mapping == nullptr || std::string_view(mapping) != "0";
#endif
#ifdef HFM_TEST_SEAMS
  if (const char* ca = std::getenv("HFM_TEST_CA_FILE"); ca != nullptr) config.relay_ca_file = ca;
  if (const char* bind = std::getenv("HFM_TEST_P2P_BIND"); bind != nullptr && *bind) config.bind_ip = bind;
  if (const char* none = std::getenv("HFM_TEST_P2P_NO_DIRECT"); none != nullptr && *none) {
    // An empty list announces nothing, whereas leaving it unset would offer the interfaces'
    // addresses.
    config.announce = std::vector<p2pnet::SocketAddr>{};
  }
#endif
  return config;
}

std::vector<p2pnet::TransportAddr> dialable_addrs(const std::vector<p2pnet::TransportAddr>& addrs,
                                                  const RoomConfig& config) {
  std::vector<p2pnet::TransportAddr> out;
  for (const auto& a : addrs) {
    if (const auto* relay = std::get_if<p2pnet::RelayUrl>(&a)) {
      auto parsed = url::parse(relay->url);
      if (!parsed.ok() || parsed->scheme() != "https" || !parsed->has_host() || parsed->has_credentials())
        continue;
      // Being configured lifts only the ban on local hosts; https and the absence of credentials
      // were already required above. Custom addresses match neither branch and are dropped.
      bool configured =
          std::find(config.relays.begin(), config.relays.end(), parsed->href()) != config.relays.end();
      if (!configured && url::is_local_or_private_host(*parsed)) continue;
      out.push_back(p2pnet::RelayUrl{parsed->href()});
    } else if (std::holds_alternative<p2pnet::SocketAddr>(a)) {
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace hfm::p2p
