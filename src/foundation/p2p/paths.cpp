/*
 * Collects the addresses at which peers may reach this endpoint. One function reads the system's
 * interface list for one address family; the other merges the mapped, observed and local addresses
 * in order of preference and then filters them. Neither keeps state, and a failure yields fewer
 * entries or none instead of an error.
 */
#include "foundation/p2p/paths.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace hfm::p2pnet {

std::vector<SocketAddr> interface_addrs(bool v6, std::uint16_t port) {
  std::vector<SocketAddr> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may have no address, so the null test has to come before sa_family is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    SocketAddr a;
    a.port = port;
    if (!v6 && i->ifa_addr->sa_family == AF_INET) {
      std::memcpy(a.ip.data(), &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      out.push_back(a);
    } else if (v6 && i->ifa_addr->sa_family == AF_INET6) {
      const auto* s6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr)) continue;
      a.v6 = true;
      std::memcpy(a.ip.data(), &s6->sin6_addr, 16);
      out.push_back(a);
    }
  }
  freeifaddrs(list);
  return out;
}

std::vector<SocketAddr> gather_candidates(const PathSources& sources) {
  std::vector<SocketAddr> ordered;
  if (sources.mapped) ordered.push_back(*sources.mapped);
  for (const auto& text : sources.observed) {
    auto seen = parse_socket_addr(text);
    if (!seen) continue;
    seen->port = sources.port;
    ordered.push_back(*seen);
  }
  ordered.insert(ordered.end(), sources.local.begin(), sources.local.end());

  std::vector<SocketAddr> out;
  std::size_t per_family[2] = {0, 0};
  for (const auto& a : ordered) {
    std::size_t ip_len = a.v6 ? 16 : 4;
    bool unspecified = std::all_of(a.ip.begin(), a.ip.begin() + static_cast<long>(ip_len),
                                   [](std::uint8_t b) { return b == 0; });
    if (unspecified || a.port == 0) continue;
    // The cap fills in order of preference: a mapping and nine distinct observed IPv4 addresses
    // leave the mapping and seven observed ones, while IPv6 still has its own eight places.
    if (per_family[a.v6] >= kMaxCandidatesPerFamily) continue;
    if (std::find(out.begin(), out.end(), a) != out.end()) continue;
    out.push_back(a);
    ++per_family[a.v6];
  }
  return out;
}

}  // namespace hfm::p2pnet
