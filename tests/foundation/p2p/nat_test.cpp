// Hole punching through NATs made of network namespaces: a host behind one NAT, a joiner
// behind another, the relay on the wan between them. Which path the datagrams take
// depends on the NAT kinds, and one stream carries on through every change of path.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/p2p/endpoint.hpp"
#include "foundation/p2p/portmap.hpp"
#include "support/netns/nat_lab.hpp"

namespace hfm::p2pnet {
namespace {

using namespace std::chrono_literals;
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

// nat-a's mapping service: a forward of the wan port to the host's port.
class LabMapper final : public PortMapper {
 public:
  LabMapper(NatLab& lab, std::uint16_t port) : lab_(lab), port_(port) {}
  std::optional<PortMapping> map_udp(std::uint16_t local_port, Millis) override {
    if (!lab_.forward_udp(port_, local_port)) return std::nullopt;
    return PortMapping{*parse_socket_addr("203.0.113.2:" + std::to_string(port_)), 3600s, "test"};
  }
  void unmap() override {}

 private:
  NatLab& lab_;
  std::uint16_t port_;
};

// A relay on the wan, a host in a and a joiner in b with one echo stream between them.
struct Rooms {
  NatLab& lab;
  std::shared_ptr<Endpoint> host, joiner;
  std::unique_ptr<Connection> conn, accepted;
  std::unique_ptr<Stream> stream;
  std::thread echo;
  std::uint8_t next = 0;
  Clock::time_point joined;                  // when the joiner started to connect
  std::optional<std::uint16_t> mapped_port;  // the host asks nat-a for this port mapping

  explicit Rooms(NatLab& l) : lab(l) {}
  ~Rooms() {
    stream.reset();
    conn.reset();
    if (joiner) joiner->close();
    if (host) host->close();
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
    if (hosting && mapped_port) {
      o.port_mapping = true;
      o.port_mapper = [this] { return std::make_unique<LabMapper>(lab, *mapped_port); };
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
      if (addr.addrs.size() >= (mapped_port ? 4u : 3u)) break;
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

TEST_F(NatTest, PortMappingOpensASymmetricNat) {
  // Without the mapping this pair stays on the relay (see above).
  NatLab lab(NatKind::Symmetric, NatKind::EndpointIndependent);
  ASSERT_TRUE(lab.ok());
  Rooms rooms(lab);
  rooms.mapped_port = 40123;
  rooms.start();
  ASSERT_TRUE(rooms.stream);
  ASSERT_TRUE(rooms.traffic_until([&] { return rooms.direct_both(); }, 3s)) << "no direct path";
  EXPECT_EQ(rooms.joiner->direct_path(rooms.host->id()), parse_socket_addr("203.0.113.2:40123"));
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
