// NAT-PMP through libnatpmp and UPnP IGD through miniupnpc, each bounded in time.
#include "foundation/p2p/portmap.hpp"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>
#include <net/route.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hfm::p2pnet {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kLifetime = 2 * 60 * 60;

int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

class SystemPortMapper final : public PortMapper {
 public:
  explicit SystemPortMapper(std::optional<std::string> gateway) : gateway_(std::move(gateway)) {}
  ~SystemPortMapper() override { unmap(); }

  std::optional<PortMapping> map_udp(std::uint16_t local_port, Millis limit) override {
    // The same port again renews its mapping in place: deleting it first would drop the
    // peers' datagrams meanwhile and may get another external port.
    if ((natpmp_port_ != 0 && natpmp_port_ != local_port) || (upnp_port_ != 0 && upnp_port_ != local_port)) {
      unmap();
    }
    auto deadline = Clock::now() + limit;
    // A router that drops NAT-PMP silently leaves half the time for UPnP.
    if (auto m = natpmp_map(local_port, gateway_ ? deadline : Clock::now() + limit / 2)) return m;
    if (gateway_ || millis_left(deadline) == 0) return std::nullopt;
    return upnp_map(local_port, deadline);
  }

  void unmap() override {
    if (upnp_port_ != 0) {
      std::string port = std::to_string(upnp_port_);
      UPNP_DeletePortMapping(upnp_control_.c_str(), upnp_service_.c_str(), port.c_str(), "UDP", nullptr);
      upnp_port_ = 0;
    }
    if (natpmp_port_ != 0) {
      // A lifetime of zero deletes the mapping; the answer is not waited for.
      natpmp_t n{};
      if (open_natpmp(n)) {
        sendnewportmappingrequest(&n, NATPMP_PROTOCOL_UDP, natpmp_port_, 0, 0);
        closenatpmp(&n);
      }
      natpmp_port_ = 0;
    }
  }

 private:
  bool open_natpmp(natpmp_t& n) {
    in_addr gw{};
    if (gateway_) {
      if (inet_pton(AF_INET, gateway_->c_str(), &gw) != 1) return false;
    } else if (auto found = default_gateway()) {
      gw.s_addr = *found;
    }
    return initnatpmp(&n, gw.s_addr != 0 ? 1 : 0, gw.s_addr) == 0;
  }

  // The IPv4 default route's gateway (network byte order) in the calling thread's network
  // namespace: libnatpmp reads /proc/net/route, which is the process's.
  static std::optional<in_addr_t> default_gateway() {
    FILE* f = std::fopen("/proc/thread-self/net/route", "re");
    if (!f) return std::nullopt;
    std::optional<in_addr_t> out;
    char line[256];
    while (!out && std::fgets(line, sizeof line, f)) {
      char iface[64];
      unsigned long dest = 0, gateway = 0;
      unsigned flags = 0;
      if (std::sscanf(line, "%63s %lx %lx %x", iface, &dest, &gateway, &flags) == 4 && dest == 0 &&
          (flags & RTF_GATEWAY) != 0 && gateway != 0) {
        out = static_cast<in_addr_t>(gateway);
      }
    }
    std::fclose(f);
    return out;
  }

  // One request and its answer; false on a failure or when the time is up.
  static bool natpmp_answer(natpmp_t& n, natpmpresp_t& resp, Clock::time_point deadline) {
    for (int rounds = 0; rounds < 64; ++rounds) {
      int wait = millis_left(deadline);
      if (wait == 0) return false;
      pollfd p{n.s, POLLIN, 0};
      timeval tv{};
      if (getnatpmprequesttimeout(&n, &tv) == 0) {
        wait = std::min<int>(wait, static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000) + 1);
      }
      ::poll(&p, 1, wait);
      int rv = readnatpmpresponseorretry(&n, &resp);
      if (rv == 0) return resp.resultcode == 0;
      if (rv != NATPMP_TRYAGAIN) return false;
    }
    return false;
  }

  std::optional<PortMapping> natpmp_map(std::uint16_t local_port, Clock::time_point deadline) {
    natpmp_t n{};
    if (!open_natpmp(n)) return std::nullopt;
    std::optional<PortMapping> out;
    natpmpresp_t resp{};
    if (sendpublicaddressrequest(&n) >= 0 && natpmp_answer(n, resp, deadline)) {
      PortMapping m;
      std::memcpy(m.external.ip.data(), &resp.pnu.publicaddress.addr, 4);
      if (sendnewportmappingrequest(&n, NATPMP_PROTOCOL_UDP, local_port, local_port, kLifetime) >= 0 &&
          natpmp_answer(n, resp, deadline) && resp.pnu.newportmapping.mappedpublicport != 0) {
        m.external.port = resp.pnu.newportmapping.mappedpublicport;
        m.lifetime = std::chrono::seconds(resp.pnu.newportmapping.lifetime);
        m.method = "NAT-PMP";
        natpmp_port_ = local_port;
        out = m;
      }
    }
    closenatpmp(&n);
    return out;
  }

  std::optional<PortMapping> upnp_map(std::uint16_t local_port, Clock::time_point deadline) {
    int error = 0;
    // Discovery asks for up to four device types in turn, each waiting `delay`.
    int delay = std::clamp(millis_left(deadline) / 4, 1, 500);
    UPNPDev* devs = upnpDiscover(delay, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devs) return std::nullopt;
    UPNPUrls urls{};
    IGDdatas data{};
    char lan[64] = {};
    std::optional<PortMapping> out;
    // miniupnpc's calls have no deadline of their own (each socket wait is its own few
    // seconds): past the deadline no further call is made.
    int igd = millis_left(deadline) > 0 ? UPNP_GetValidIGD(devs, &urls, &data, lan, sizeof lan) : 0;
    freeUPNPDevlist(devs);
    if (igd == 1 && millis_left(deadline) > 0) {
      char ext_ip[40] = {};
      std::string port = std::to_string(local_port);
      std::string lifetime = std::to_string(kLifetime);
      auto ext = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, ext_ip) == 0
                     ? socket_addr_of(ext_ip, local_port)
                     : std::nullopt;
      if (ext && !ext->v6 &&
          UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, port.c_str(), port.c_str(), lan,
                              "hollowfen", "UDP", nullptr, lifetime.c_str()) == 0) {
        upnp_control_ = urls.controlURL;
        upnp_service_ = data.first.servicetype;
        upnp_port_ = local_port;
        out = PortMapping{*ext, std::chrono::seconds(kLifetime), "UPnP"};
      }
    }
    if (igd != 0) FreeUPNPUrls(&urls);
    return out;
  }

  std::optional<std::string> gateway_;
  std::uint16_t natpmp_port_ = 0;
  std::uint16_t upnp_port_ = 0;
  std::string upnp_control_, upnp_service_;
};

}  // namespace

std::unique_ptr<PortMapper> system_port_mapper(std::optional<std::string> gateway) {
  return std::make_unique<SystemPortMapper>(std::move(gateway));
}

}  // namespace hfm::p2pnet
