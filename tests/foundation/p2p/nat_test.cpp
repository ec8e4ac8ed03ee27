// Hole punching through NATs made of network namespaces: a host behind one NAT, a joiner
// behind another, the relay on the wan between them. Which path the datagrams take
// depends on the NAT kinds, and one stream carries on through every change of path.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/p2p/endpoint.hpp"
#include "foundation/p2p/portmap.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/netns/nat_lab.hpp"

namespace hfm::p2pnet {
namespace {

using namespace std::chrono_literals;
using testing::FakeRouter;
using testing::FakeRouterOptions;
using testing::NatKind;
using testing::NatLab;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kAlpn = "hfm-hf-p2p/1";

PunchTimings fast_timings() {
  PunchTimings t;
  t.burst_interval = 100ms;
  t.burst_probes = 5;
  t.reprobe_direct = 200ms;
  t.reprobe_relay = 500ms;
  t.direct_trust = 1s;
  return t;
}

// nat-a's router with its port-mapping services (NAT-PMP, UPnP IGD).
std::unique_ptr<FakeRouter> lab_router(const NatLab& lab, const FakeRouterOptions& o) {
  if (!lab.add_router_public_address()) return nullptr;
  auto r = std::make_unique<FakeRouter>(lab.ns("na"), "192.0.2.1", NatLab::kRouterPublicIp, o);
  return r->ready() ? std::move(r) : nullptr;
}

// The lines of the router's log that start with `prefix`.
std::vector<std::string> lines_of(const FakeRouter& router, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : router.log())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// A relay on the wan, a host in a and a joiner in b with one echo stream between them.
struct Rooms {
  NatLab& lab;
  std::shared_ptr<Endpoint> host, joiner;
  std::unique_ptr<Connection> conn, accepted;
  std::unique_ptr<Stream> stream;
  std::thread echo;
  std::uint8_t next = 0;
  Clock::time_point joined;   // when the joiner started to connect
  bool port_mapping = false;  // the host asks nat-a's router for a mapping

  explicit Rooms(NatLab& l) : lab(l) {}
  ~Rooms() {
    stream.reset();
    conn.reset();
    if (joiner) lab.run_in("b", [&] { joiner->close(); });
    // In the host's namespace: closing asks its router to delete the mapping.
    if (host) lab.run_in("a", [&] { host->close(); });
    if (echo.joinable()) echo.join();
    accepted.reset();
  }

  EndpointOptions options(bool hosting) const {
    EndpointOptions o;
    if (hosting) {
      o.alpns = {std::string(kAlpn)};
      o.relays = {lab.relay_url()};
    }
    o.relay_ca_file = lab.relay_cert();
    o.punch_timings = fast_timings();
    if (hosting && port_mapping) {
      o.port_mapping = true;
      o.min_mapping_renewal = 1s;
    }
    return o;
  }

  // Starts the relay, the host and the joiner, and opens the stream.
  void start() {
    ASSERT_TRUE(lab.start_relay());
    lab.run_in("a", [&] {
      auto ep = Endpoint::bind(options(true));
      ASSERT_TRUE(ep.ok()) << ep.error();
      host = ep.value();
    });
    ASSERT_TRUE(host && host->wait_online(5s));
    echo = std::thread([this] {
      accepted = host->accept();
      if (!accepted || !accepted->handshake(5s).ok()) return;
      while (auto s = accepted->accept_bi()) {
        std::uint8_t buf[4096];
        for (;;) {
          auto n = s->read(buf, sizeof buf);
          if (!n.ok() || *n == 0 || !s->write_all({buf, *n}).ok()) break;
        }
      }
    });
    // The host's address as a room code carries it: its relay and the direct candidates
    // (the lan address, the relay-observed one and the mapped one).
    EndpointAddr addr;
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      addr = host->addr();
      if (addr.addrs.size() >= (port_mapping ? 4u : 3u)) break;
    }
    lab.run_in("b", [&] {
      auto ep = Endpoint::bind(options(false));
      ASSERT_TRUE(ep.ok()) << ep.error();
      joiner = ep.value();
      joined = Clock::now();
      auto c = joiner->connect(addr, kAlpn, 10s);
      ASSERT_TRUE(c.ok()) << c.error();
      conn = std::move(c.value());
    });
    ASSERT_TRUE(conn);
    auto s = conn->open_bi();
    ASSERT_TRUE(s.ok()) << s.error();
    stream = std::move(s.value());
  }

  // One echo round trip on the stream.
  bool round_trip() {
    std::vector<std::uint8_t> out(1200), in(1200);
    for (auto& b : out) b = next++;
    if (!stream->write_all(out).ok()) return false;
    return stream->read_exact(in.data(), in.size(), 8s).ok() && in == out;
  }

  bool direct_both() const { return host->direct_path(joiner->id()) && joiner->direct_path(host->id()); }
  bool relayed_both() const { return !host->direct_path(joiner->id()) && !joiner->direct_path(host->id()); }

  // Round trips until `done` holds, within `limit`; the time it took, or nothing.
  std::optional<Clock::duration> traffic_until(const std::function<bool()>& done, Clock::duration limit) {
    auto start = Clock::now();
    while (Clock::now() - start < limit) {
      if (!round_trip()) {
        ADD_FAILURE() << "the stream broke";
        return std::nullopt;
      }
      if (done()) return Clock::now() - start;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class NatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NatLab::available()) GTEST_SKIP() << "network namespaces need root, ip and nft";
  }
};

TEST_F(NatTest, PathDependsOnTheNatKinds) {
  struct Case {
    NatKind host, joiner;
    bool direct;
  };
  const Case cases[] = {
      {NatKind::EndpointIndependent, NatKind::EndpointIndependent, true},
      {NatKind::EndpointIndependent, NatKind::Symmetric, false},
      {NatKind::Symmetric, NatKind::EndpointIndependent, false},
      {NatKind::Symmetric, NatKind::Symmetric, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("host behind ") + nat_kind_name(c.host) + ", joiner behind " +
                 nat_kind_name(c.joiner));
    NatLab lab(c.host, c.joiner);
    ASSERT_TRUE(lab.ok());
    Rooms rooms(lab);
    rooms.start();
    ASSERT_TRUE(rooms.stream);
    if (c.direct) {
      auto took = rooms.traffic_until([&] { return rooms.direct_both(); }, 3s);
      ASSERT_TRUE(took) << "no direct path";
      std::fprintf(stderr, "nat matrix: %s/%s: direct %lld ms after the join\n", nat_kind_name(c.host),
                   nat_kind_name(c.joiner), ms(Clock::now() - rooms.joined));
    } else {
      // Past the first bursts of probes, still on the relay.
      EXPECT_FALSE(rooms.traffic_until([&] { return !rooms.relayed_both(); }, 1500ms));
      std::fprintf(stderr, "nat matrix: %s/%s: relay\n", nat_kind_name(c.host), nat_kind_name(c.joiner));
    }
    EXPECT_TRUE(rooms.round_trip());
  }
}

// The router's mapping, asked for through libnatpmp or miniupnpc, becomes a forward on
// nat-a; the joiner reaches the host at the mapped address. Closing the host deletes it.
TEST_F(NatTest, PortMappingOpensASymmetricNat) {
  struct Case {
    const char* router;
    FakeRouterOptions options;
    const char* granted;  // the router's log line of the mapping
    const char* deleted;
  };
  const Case cases[] = {
      {"NAT-PMP", {.natpmp = "ok", .upnp = "off", .external_port = 40123}, "natpmp map", "natpmp unmap"},
      {"UPnP IGD without NAT-PMP",
       {.natpmp = "off", .upnp = "ok"},
       "upnp AddPortMapping",
       "upnp DeletePortMapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.router);
    // Without the mapping this pair stays on the relay (see above).
    NatLab lab(NatKind::Symmetric, NatKind::EndpointIndependent);
    ASSERT_TRUE(lab.ok());
    auto router = lab_router(lab, c.options);
    ASSERT_TRUE(router) << "the router's services did not start";
    {
      Rooms rooms(lab);
      rooms.port_mapping = true;
      rooms.start();
      ASSERT_TRUE(rooms.stream);
      ASSERT_TRUE(rooms.traffic_until([&] { return rooms.direct_both(); }, 3s)) << "no direct path";
      const auto granted = lines_of(*router, c.granted);
      ASSERT_EQ(granted.size(), 1u);
      // "natpmp map <internal> -> <external> lifetime <s>", "upnp AddPortMapping <external> -> ..."
      const std::string external =
          c.options.external_port != 0
              ? std::to_string(c.options.external_port)
              : granted[0].substr(std::string(c.granted).size() + 1,
                                  granted[0].find(" ->") - std::string(c.granted).size() - 1);
      EXPECT_EQ(rooms.joiner->direct_path(rooms.host->id()),
                parse_socket_addr(std::string(NatLab::kRouterPublicIp) + ":" + external));
    }
    EXPECT_TRUE(router->wait_for(c.deleted, 2s)) << "the mapping outlived the endpoint";
  }
}

// map_udp as it ships, against routers that refuse or answer late, within its limit.
TEST_F(NatTest, RoutersThatRefuseOrAnswerLate) {
  struct Case {
    const char* router;
    FakeRouterOptions options;
    const char* method;  // of the mapping made; nullptr: none
  };
  const Case cases[] = {
      {"refuses both", {.natpmp = "refuse", .upnp = "refuse"}, nullptr},
      {"NAT-PMP answers only a retry", {.natpmp = "drop:2", .upnp = "off"}, "NAT-PMP"},
      {"NAT-PMP too late, UPnP in time", {.natpmp = "delay:2500", .upnp = "ok"}, "UPnP"},
      {"neither in time", {.natpmp = "delay:2500", .upnp = "delay:2500"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.router);
    NatLab lab(NatKind::EndpointIndependent, NatKind::EndpointIndependent);
    ASSERT_TRUE(lab.ok());
    auto router = lab_router(lab, c.options);
    ASSERT_TRUE(router) << "the router's services did not start";
    std::optional<PortMapping> mapping;
    lab.run_in("a", [&] {
      auto mapper = system_port_mapper();
      mapping = mapper->map_udp(40500, 3000ms);
      mapper->unmap();
    });
    ASSERT_EQ(mapping.has_value(), c.method != nullptr)
        << (mapping ? mapping->method : "no mapping") << "; the router saw "
        << ::testing::PrintToString(router->log());
    if (!mapping) continue;
    EXPECT_EQ(mapping->method, c.method);
    EXPECT_EQ(format_socket_addr(mapping->external), std::string(NatLab::kRouterPublicIp) + ":40500");
  }
}

// Halfway through the granted lifetime the same mapping is asked for again, without
// deleting it first; the direct path stays on the mapped address.
TEST_F(NatTest, PortMappingIsRenewedHalfwayThroughItsLifetime) {
  NatLab lab(NatKind::Symmetric, NatKind::EndpointIndependent);
  ASSERT_TRUE(lab.ok());
  auto router = lab_router(lab, {.natpmp = "ok", .upnp = "off", .external_port = 40124, .lifetime = 4});
  ASSERT_TRUE(router) << "the router's services did not start";
  Rooms rooms(lab);
  rooms.port_mapping = true;
  rooms.start();
  ASSERT_TRUE(rooms.stream);
  ASSERT_TRUE(rooms.traffic_until([&] { return rooms.direct_both(); }, 3s)) << "no direct path";
  ASSERT_TRUE(router->wait_for("natpmp map", 1s));
  ASSERT_TRUE(router->wait_for("natpmp map", 5s, 2)) << "not renewed";
  EXPECT_TRUE(lines_of(*router, "natpmp unmap").empty()) << "deleted before renewal";
  EXPECT_TRUE(rooms.round_trip());
  EXPECT_EQ(rooms.joiner->direct_path(rooms.host->id()),
            parse_socket_addr(std::string(NatLab::kRouterPublicIp) + ":40124"));
}

TEST_F(NatTest, StreamOutlivesRebindingAndTheRelay) {
  NatLab lab(NatKind::EndpointIndependent, NatKind::EndpointIndependent);
  ASSERT_TRUE(lab.ok());
  Rooms rooms(lab);
  rooms.start();
  ASSERT_TRUE(rooms.stream);
  ASSERT_TRUE(rooms.traffic_until([&] { return rooms.direct_both(); }, 3s)) << "no direct path";

  // The joiner's NAT loses its mappings and drops datagrams for a while: the relay takes over.
  ASSERT_TRUE(lab.cut_udp("nb", true));
  ASSERT_TRUE(lab.flush_udp_mappings("nb"));
  auto relayed = rooms.traffic_until([&] { return rooms.relayed_both(); }, 5s);
  ASSERT_TRUE(relayed) << "still direct after the NAT dropped the path";
  std::fprintf(stderr, "nat rebinding: relay %lld ms after the mapping was lost\n", ms(*relayed));
  // New mappings: the next probes find the direct path again.
  ASSERT_TRUE(lab.cut_udp("nb", false));
  ASSERT_TRUE(lab.flush_udp_mappings("nb"));
  auto direct = rooms.traffic_until([&] { return rooms.direct_both(); }, 5s);
  ASSERT_TRUE(direct) << "no direct path after the rebinding";
  std::fprintf(stderr, "nat rebinding: direct again %lld ms after new mappings\n", ms(*direct));

  // Without the relay, the punched path carries on, and new streams open on it.
  lab.relay.reset();
  EXPECT_FALSE(rooms.traffic_until([&] { return !rooms.direct_both(); }, 2s));
  auto second = rooms.conn->open_bi();
  ASSERT_TRUE(second.ok()) << second.error();
  rooms.stream = std::move(second.value());
  EXPECT_TRUE(rooms.round_trip());
}

}  // namespace
}  // namespace hfm::p2pnet
