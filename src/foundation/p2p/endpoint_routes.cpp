// Route choice beneath QUIC: probes find a direct UDP path to each peer, and every
// packet takes that path once validated, else the relay. QUIC's own path stays fixed
// (the synthetic or first-heard address), so a route change is only loss or delay to it.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/p2p/endpoint_core.hpp"
#include "foundation/p2p/paths.hpp"

namespace hfm::p2pnet {

namespace {

// How often the offered candidates are gathered again (interfaces, relay reports).
constexpr std::uint64_t kCandidatesEvery = NGTCP2_SECONDS;
constexpr Millis kMappingLimit{3000};
constexpr std::chrono::seconds kMinRenewal{60};

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

PunchClock::time_point punch_now() { return PunchClock::now(); }

// The key the puncher knows c's peer by: a client's pinned one, a server's once heard on a relay.
std::optional<EndpointId> punch_key(const ConnCore& c) { return c.server ? c.route_key : c.peer; }

// Probes out through the endpoint's socket and its relay links; runs with the endpoint's lock.
class EndpointDatagrams final : public DatagramLayer {
 public:
  explicit EndpointDatagrams(EndpointCore& ep) : ep_(ep) {}
  void send_direct(const SocketAddr& to, std::span<const std::uint8_t> data) override {
    if (to.v6 != (ep_.local.ss_family == AF_INET6)) return;
    sockaddr_storage ss = to_sockaddr(to);
    (void)::sendto(ep_.fd, data.data(), data.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&ss),
                   len_of(ss));
  }
  void send_relay(const EndpointId& to, std::span<const std::uint8_t> data) override {
    auto it = ep_.peer_links.find(to);
    std::shared_ptr<RelayLink> link = it != ep_.peer_links.end() ? it->second : nullptr;
    if (!link && !ep_.links.empty()) link = ep_.links.front();
    if (link) link->send(to, data.data(), data.size());
  }

 private:
  EndpointCore& ep_;
};

}  // namespace

void EndpointCore::start_routes() {
  punch_net = std::make_unique<EndpointDatagrams>(*this);
  PunchTimings timings;
#ifdef HFM_TEST_SEAMS
  timings = options.punch_timings;
#endif
  puncher = std::make_unique<Puncher>(identity->id(), identity->box_secret(), *punch_net, log_line, timings);
}

void EndpointCore::start_mapping() {
  if (!mapper) {
#ifdef HFM_TEST_SEAMS
    mapper = options.port_mapper ? options.port_mapper() : system_port_mapper();
#else
    mapper = system_port_mapper();
#endif
  }
  if (mapping.joinable()) mapping.join();  // the last request's thread, done
  mapping_busy = true;
  mapping = std::thread([this] {
    auto m = mapper->map_udp(port, kMappingLimit);
    std::lock_guard lock(mu);
    mapping_busy = false;
    candidates_at = 0;  // the change is offered at the next tick, at once
    wake();
    if (!m) {
      log_line("p2p: no port mapping from the router");
      mapped.reset();
      mapping_renew = 0;
      return;
    }
    log_line("p2p: port mapping by " + m->method + ": " + format_socket_addr(m->external));
    mapped = m->external;
    // Renewed halfway through its lifetime.
    std::chrono::nanoseconds min_renewal = kMinRenewal;
#ifdef HFM_TEST_SEAMS
    min_renewal = options.min_mapping_renewal;
#endif
    auto half = std::max<std::chrono::nanoseconds>(m->lifetime / 2, min_renewal);
    mapping_renew = now_ns() + static_cast<std::uint64_t>(half.count());
  });
}

void EndpointCore::stop_routes() {
  if (mapping.joinable()) mapping.join();
  if (mapper) mapper->unmap();
}

std::vector<SocketAddr> EndpointCore::own_candidates() {
  if (options.announce) return *options.announce;
  auto bound = bind_addr(options, port);
  if (!bound) return {};
  bool wildcard = std::all_of(bound->ip.begin(), bound->ip.end(), [](std::uint8_t b) { return b == 0; });
  PathSources sources;
  sources.port = port;
  sources.mapped = mapped;
  if (!wildcard) {
    sources.local.push_back(*bound);
  } else {
    sources.local = interface_addrs(bound->v6, port);
    for (const auto& l : links) {
      std::lock_guard link_lock(l->mu);
      if (l->connected && !l->observed.empty()) sources.observed.push_back(l->observed);
    }
  }
  return gather_candidates(sources);
}

bool EndpointCore::route_probe(const Route& from, const std::uint8_t* data, std::size_t len) {
  std::span<const std::uint8_t> d(data, len);
  if (!is_disco(d)) return false;
  if (from.link) {
    // Answers to this peer's probes go back through the relay it used.
    puncher->on_datagram(std::nullopt, d, punch_now(), from.key);
    if (puncher->has_peer(from.key)) peer_links[from.key] = from.link;
  } else {
    puncher->on_datagram(socket_addr_of(from.addr), d, punch_now());
  }
  return true;
}

namespace {

int route_index(const ConnCore& c, const Route& from) {
  for (std::size_t i = 0; i < c.routes.size(); ++i) {
    if (c.routes[i].same(from)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool EndpointCore::route_known(const ConnCore& c, const Route& from) const {
  if (c.server || route_index(c, from) >= 0) return true;
  // Or on the direct path the probes found.
  auto addr = from.link ? std::nullopt : socket_addr_of(from.addr);
  return addr && puncher->direct(c.peer) == addr;
}

void EndpointCore::route_heard(ConnCore& c, const Route& from) {
  if (!c.server) {
    if (int index = route_index(c, from); index >= 0 && c.chosen < 0) c.chosen = index;
    return;
  }
  c.reply = from;
  if (from.link && !c.route_key) {
    c.route_key = from.key;
    peer_links[from.key] = from.link;
    // Our candidates go to the peer even when its own call did not arrive.
    puncher->add_peer(from.key, {}, punch_now());
  }
}

void EndpointCore::route_connect(ConnCore& c, const EndpointAddr& addr) {
  std::vector<SocketAddr> candidates;
  for (const auto& r : c.routes) {
    if (r.link) {
      if (!peer_links.contains(addr.id)) peer_links[addr.id] = r.link;
    } else if (auto a = socket_addr_of(r.addr)) {
      candidates.push_back(*a);
    }
  }
  candidates_at = 0;
  route_tick();
  puncher->add_peer(addr.id, candidates, punch_now());
  log_line("p2p: connecting through " + std::string(peer_links.contains(addr.id) ? "the relay" : "no relay") +
           " while probing " + std::to_string(candidates.size()) + " direct addresses");
}

void EndpointCore::route_forget(const ConnCore& c) {
  auto key = punch_key(c);
  if (!key) return;
  for (const auto& other : conns) {
    if (other.get() != &c && !other->closed && punch_key(*other) == key) return;
  }
  puncher->remove_peer(*key);
  peer_links.erase(*key);
}

std::uint64_t EndpointCore::route_due() const {
  auto due = puncher->next_due();
  if (due == PunchClock::time_point::max()) return UINT64_MAX;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

void EndpointCore::route_tick() {
  // Off the endpoint's thread: the router may take seconds to answer.
  std::uint64_t now = now_ns();
  if (options.port_mapping && !stopped && !mapping_busy &&
      (!mapper || (mapping_renew && now >= mapping_renew))) {
    start_mapping();
  }
  if (candidates_at == 0 || now - candidates_at >= kCandidatesEvery) {
    candidates_at = now;
    auto own = own_candidates();
    // Addresses peers saw our probes come from stay on offer.
    for (const auto& a : puncher->own_candidates()) {
      if (std::find(own.begin(), own.end(), a) == own.end()) own.push_back(a);
    }
    puncher->set_own_candidates(std::move(own));
  }
  if (puncher->next_due() <= punch_now()) {
    puncher->tick(punch_now());
    // Relays of peers the puncher has forgotten (callers that never answered).
    std::erase_if(peer_links, [&](const auto& e) { return !puncher->has_peer(e.first); });
  }
}

const Route* EndpointCore::route_for(ConnCore& c) {
  std::optional<EndpointId> key = punch_key(c);
  if (key) {
    if (auto direct = puncher->direct(*key)) {
      if (c.punched.link || !socket_addr_of(c.punched.addr) || *socket_addr_of(c.punched.addr) != *direct) {
        c.punched = Route{};
        c.punched.addr = to_sockaddr(*direct);
      }
      if (!c.server) return &c.punched;
      c.reply = c.punched;  // a server's reply route is where its packets go
      return &c.reply;
    }
  }
  if (c.server) {
    if (key) {
      auto it = peer_links.find(*key);
      if (it != peer_links.end() && (!c.reply.link || c.reply.link != it->second || c.reply.key != *key)) {
        c.reply = Route{};
        c.reply.link = it->second;
        c.reply.key = *key;
      }
    }
    return &c.reply;
  }
  if (c.chosen < 0) return nullptr;
  // A relay while no probe has found a direct path; a direct address as given only
  // when there is no relay to fall back to.
  for (const auto& r : c.routes) {
    if (r.link) return &r;
  }
  return &c.routes[static_cast<std::size_t>(c.chosen)];
}

std::optional<SocketAddr> Endpoint::direct_path(const EndpointId& peer) const {
  std::lock_guard lock(core_->mu);
  return core_->puncher ? core_->puncher->direct(peer) : std::nullopt;
}

}  // namespace hfm::p2pnet
