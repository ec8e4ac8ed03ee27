#pragma once
// Where a peer may reach this endpoint directly: interface addresses, the address a
// relay saw us come from, and a router's port mapping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/p2p/addr.hpp"

namespace hfm::p2pnet {

// Direct addresses announced per address family, at most.
inline constexpr std::size_t kMaxCandidatesPerFamily = 8;

// Up, non-loopback interface addresses of one family (IPv6 without link-local ones).
std::vector<SocketAddr> interface_addrs(bool v6, std::uint16_t port);

struct PathSources {
  std::uint16_t port = 0;             // the endpoint's UDP port
  std::vector<SocketAddr> local;      // interface or bound addresses
  std::vector<std::string> observed;  // "ip:port" as relays reported them (their TCP view)
  std::optional<SocketAddr> mapped;   // a router's port mapping
};

// The candidates in the order a peer should try them: the mapping, the observed
// addresses, then the local ones. A relay sees our TCP port, so an observed address is
// offered with our UDP port (right for NATs that keep ports). No unspecified address,
// no port 0, no repeats.
std::vector<SocketAddr> gather_candidates(const PathSources& sources);

}  // namespace hfm::p2pnet
