#pragma once
// Port mappings on the home router: NAT-PMP first, then UPnP IGD. Off unless the
// endpoint enables it; the interface lets a caller or a test put its own in place.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/p2p/addr.hpp"
#include "foundation/p2p/endpoint.hpp"

namespace hfm::p2pnet {

struct PortMapping {
  SocketAddr external;  // the router's public address and port
  std::chrono::seconds lifetime{0};
  std::string method;  // "NAT-PMP" or "UPnP", for the log
};

class PortMapper {
 public:
  virtual ~PortMapper() = default;
  // Maps the UDP `local_port` within `limit`; nothing when no router offers one.
  virtual std::optional<PortMapping> map_udp(std::uint16_t local_port, Millis limit) = 0;
  // Removes the mapping made last, if any. Bounded.
  virtual void unmap() = 0;
};

// The router's services as libnatpmp and miniupnpc find them. `gateway`, when given,
// is asked instead of the default route's gateway (NAT-PMP only).
std::unique_ptr<PortMapper> system_port_mapper(std::optional<std::string> gateway = std::nullopt);

}  // namespace hfm::p2pnet
