// Two endpoints on loopback: the handshake with its pinned key and protocol name,
// streams both ways with half-close, back-pressure and the host's stream limit.
#include "foundation/p2p/endpoint.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/p2p/tls.hpp"
#include "support/relay/loopback_relay.hpp"
#include "support/relay/stalling_listener.hpp"
#include "support/silent_udp.hpp"

namespace hfm::p2pnet {
namespace {

using namespace std::chrono_literals;
using hfm::testing::SilentUdp;
constexpr std::string_view kAlpn = "hfm-hf-p2p/1";

std::shared_ptr<Endpoint> loopback(std::vector<std::string> alpns = {}) {
  EndpointOptions o;
  o.alpns = std::move(alpns);
  o.bind_ip = "127.0.0.1";
  auto ep = Endpoint::bind(o);
  EXPECT_TRUE(ep.ok()) << (ep.ok() ? "" : ep.error());
  return ep.value();
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string read_all(Stream& s) {
  std::string out;
  std::uint8_t buf[8192];
  for (;;) {
    auto n = s.read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

TEST(Endpoint, HandshakePinsTheKeyAndTheProtocol) {
  auto host = loopback({std::string(kAlpn)});
  auto joiner = loopback();
  EndpointAddr addr = host->addr();
  ASSERT_EQ(addr.addrs.size(), 1u);
  EXPECT_EQ(addr.id, host->id());
  EXPECT_NE(host->id(), joiner->id());

  std::thread accepter([&] {
    for (int i = 0; i < 3; ++i) {
      auto in = host->accept();
      if (!in) return;
      (void)in->handshake(2s);
    }
  });
  auto good = joiner->connect(addr, kAlpn, 3s);
  EXPECT_TRUE(good.ok()) << (good.ok() ? "" : good.error());

  EndpointAddr wrong_key = addr;
  wrong_key.id = joiner->id();
  auto bad_key = joiner->connect(wrong_key, kAlpn, 3s);
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error(), "the handshake failed: Certificate is bad");

  auto bad_alpn = joiner->connect(addr, "other/1", 3s);
  ASSERT_FALSE(bad_alpn.ok());
  // The host closes with the TLS alert's own code, so the joiner can say which it was.
  EXPECT_EQ(bad_alpn.error(), "the handshake failed: No supported application protocol could be negotiated");
  host->close();
  accepter.join();
  EXPECT_EQ(host->accept(), nullptr);
}

TEST(Endpoint, StreamsCarryBytesBothWaysWithHalfClose) {
  auto host = loopback({std::string(kAlpn)});
  auto joiner = loopback();
  std::string host_got;
  std::thread server([&] {
    auto in = host->accept();
    ASSERT_TRUE(in);
    ASSERT_TRUE(in->handshake(2s).ok());
    auto s = in->accept_bi();
    ASSERT_TRUE(s);
    host_got = read_all(*s);  // the joiner finished its half
    // Our half still works after the peer's end.
    std::vector<std::uint8_t> big(3 * 1024 * 1024, 'h');
    ASSERT_TRUE(s->write_all(big).ok());
    s->finish();
    auto next = in->accept_bi();  // until the connection ends
  });
  auto conn = joiner->connect(host->addr(), kAlpn, 3s);
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto s = (*conn)->open_bi();
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->write_all(bytes("hello host")).ok());
  (*s)->finish();
  std::string back = read_all(**s);
  EXPECT_EQ(back.size(), 3u * 1024 * 1024);
  EXPECT_EQ(back.find_first_not_of('h'), std::string::npos);
  (*conn)->close(7, "done");
  server.join();
  EXPECT_EQ(host_got, "hello host");
}

TEST(Endpoint, ConnectingToNobodyTimesOutAtTheCallersLimit) {
  // The product's own limit: QUIC's handshake limit must not cut it short.
  SilentUdp nobody;
  auto joiner = loopback();
  auto got = joiner->connect(EndpointAddr{joiner->id(), {nobody.addr()}}, kAlpn, 21s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), kTimedOut);
}

// Carries datagrams between one client and a server, and notes the connection ID that
// the client's short-header packets carry.
struct UdpProxy {
  SilentUdp front;  // where the client sends
  SilentUdp back;   // where the server hears the client from
  sockaddr_in server{};
  std::mutex mu;
  std::vector<std::uint8_t> dcid;
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit UdpProxy(std::uint16_t server_port) {
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(server_port);
    thread = std::thread([this] { run(); });
  }
  ~UdpProxy() {
    stop = true;
    thread.join();
  }
  void run() {
    sockaddr_in client{};
    std::uint8_t buf[65536];
    while (!stop) {
      pollfd fds[2] = {{front.fd, POLLIN, 0}, {back.fd, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        socklen_t len = sizeof client;
        ssize_t n = ::recvfrom(front.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
        if (n > 17 && (buf[0] & 0x80) == 0) {
          std::lock_guard lock(mu);
          dcid.assign(buf + 1, buf + 17);
        }
        if (n > 0) ::sendto(back.fd, buf, n, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
      }
      if (fds[1].revents & POLLIN) {
        ssize_t n = ::recv(back.fd, buf, sizeof buf, 0);
        if (n > 0) ::sendto(front.fd, buf, n, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      }
    }
  }
};

TEST(Endpoint, ForgedPacketsDoNotMoveThePeersRoute) {
  auto host = loopback({std::string(kAlpn)});
  auto joiner = loopback();
  UdpProxy proxy(host->local_port());
  std::unique_ptr<Connection> in;
  std::unique_ptr<Stream> host_side;
  std::thread server([&] {
    in = host->accept();
    if (in && in->handshake(3s).ok()) host_side = in->accept_bi();
  });
  auto conn = joiner->connect(EndpointAddr{host->id(), {proxy.front.addr()}}, kAlpn, 3s);
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto s = (*conn)->open_bi();
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->write_all(bytes("x")).ok());
  server.join();
  ASSERT_TRUE(host_side);
  std::uint8_t first;
  ASSERT_TRUE(host_side->read_exact(&first, 1, 3s).ok());

  // Garbage with the connection's ID from another port, then the host speaks: its
  // packets still go to the joiner, none to the forger.
  SilentUdp forger;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(host->local_port());
  for (int round = 0; round < 10; ++round) {
    std::vector<std::uint8_t> garbage(80, 0x5a);
    garbage[0] = 0x40;
    {
      std::lock_guard lock(proxy.mu);
      ASSERT_EQ(proxy.dcid.size(), 16u);
      std::copy(proxy.dcid.begin(), proxy.dcid.end(), garbage.begin() + 1);
    }
    for (int i = 0; i < 5; ++i) {
      garbage.back() = static_cast<std::uint8_t>(i);
      ::sendto(forger.fd, garbage.data(), garbage.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::this_thread::sleep_for(20ms);  // the host's thread takes them in
    std::vector<std::uint8_t> reply(100, static_cast<std::uint8_t>(round));
    ASSERT_TRUE(host_side->write_all(reply).ok());
    std::vector<std::uint8_t> got(reply.size());
    ASSERT_TRUE((*s)->read_exact(got.data(), got.size(), 5s).ok()) << "round " << round;
  }
  pollfd p{forger.fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the host sent to the forger";
  (*conn)->close(0, "");
}

TEST(Endpoint, CloseCodeReachesThePeer) {
  auto host = loopback({std::string(kAlpn)});
  auto joiner = loopback();
  std::thread server([&] {
    auto in = host->accept();
    ASSERT_TRUE(in->handshake(2s).ok());
    in->close(2, "server full");
  });
  auto conn = joiner->connect(host->addr(), kAlpn, 3s);
  ASSERT_TRUE(conn.ok());
  server.join();
  auto s = (*conn)->open_bi();
  if (s.ok()) {
    std::uint8_t b;
    EXPECT_FALSE((*s)->read(&b, 1).ok());
  }
  for (int i = 0; i < 200 && !(*conn)->is_closed(); ++i) std::this_thread::sleep_for(5ms);
  auto info = (*conn)->close_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->code, 2u);
  EXPECT_EQ(info->reason, "server full");
  EXPECT_TRUE(info->by_peer);
}

using hfm::testing::LoopbackRelay;

std::shared_ptr<Endpoint> relayed(const LoopbackRelay& relay, std::vector<std::string> alpns) {
  EndpointOptions o;
  o.alpns = std::move(alpns);
  o.bind_ip = "127.0.0.1";
  if (!o.alpns.empty()) o.relays = {relay.url()};
  o.relay_ca_file = relay.cert;
  o.announce = std::vector<SocketAddr>{};  // reachable through the relay only
  return Endpoint::bind(o).value();
}

TEST(Relay, CarriesAConnectionAndSurvivesARestart) {
  LoopbackRelay relay;
  auto host = relayed(relay, {std::string(kAlpn)});
  ASSERT_TRUE(host->wait_online(5s));
  EndpointAddr addr = host->addr();
  ASSERT_EQ(addr.addrs.size(), 1u);
  EXPECT_EQ(std::get<RelayUrl>(addr.addrs[0]).url, relay.url());

  auto joiner = relayed(relay, {});
  std::unique_ptr<Connection> in;
  std::unique_ptr<Stream> host_side;
  std::thread server([&] {
    in = host->accept();
    ASSERT_TRUE(in && in->handshake(5s).ok());
    host_side = in->accept_bi();
  });
  auto conn = joiner->connect(addr, kAlpn, 5s);
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto s = (*conn)->open_bi();
  ASSERT_TRUE(s.ok());
  auto echo = [&](std::string_view text) {
    ASSERT_TRUE((*s)->write_all(bytes(text)).ok());
    std::vector<std::uint8_t> got(text.size());
    ASSERT_TRUE(host_side->read_exact(got.data(), got.size(), 10s).ok());
    ASSERT_TRUE(host_side->write_all(got).ok());
    std::vector<std::uint8_t> back(text.size());
    ASSERT_TRUE((*s)->read_exact(back.data(), back.size(), 10s).ok());
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
  };
  ASSERT_TRUE((*s)->write_all(bytes("x")).ok());  // opens the stream at the host
  server.join();
  ASSERT_TRUE(host_side);
  std::uint8_t first;
  ASSERT_TRUE(host_side->read_exact(&first, 1, 5s).ok());
  echo("through the relay");
  echo(std::string(2 * 1024 * 1024, 'r'));  // in datagrams as large as the relay carries

  // The relay goes away and comes back on the same port: the connection carries on.
  relay.server.reset();
  relay.start();
  echo("after the relay came back");
  EXPECT_FALSE((*conn)->is_closed());
  // Neither side offers a direct address: nothing to probe.
  EXPECT_FALSE(host->direct_path(joiner->id()));
  EXPECT_FALSE(joiner->direct_path(host->id()));
}

TEST(Relay, CandidatesSentOverItLeadToADirectPath) {
  LoopbackRelay relay;
  EndpointOptions o;
  o.bind_ip = "127.0.0.1";
  o.relay_ca_file = relay.cert;
  auto joiner = Endpoint::bind(o).value();
  o.alpns = {std::string(kAlpn)};
  o.relays = {relay.url()};
  auto host = Endpoint::bind(o).value();
  ASSERT_TRUE(host->wait_online(5s));
  // The joiner dials the host through the relay alone; the host learns the joiner's
  // address from its call over the relay and probes it.
  EndpointAddr addr{host->id(), {RelayUrl{relay.url()}}};
  std::promise<std::string> shaken;  // the host's side of the handshake: "" or its error
  std::thread server([&] {
    auto in = host->accept();
    if (!in) return shaken.set_value("no connection");
    auto done = in->handshake(5s);
    shaken.set_value(done.ok() ? "" : done.error());
    if (done.ok()) in->accept_bi();
  });
  auto conn = joiner->connect(addr, kAlpn, 5s);
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto host_side = shaken.get_future();
  ASSERT_EQ(host_side.wait_for(6s), std::future_status::ready);
  EXPECT_EQ(host_side.get(), "");
  auto at = [](const std::shared_ptr<Endpoint>& ep) {
    return SocketAddr{false, {127, 0, 0, 1}, ep->local_port()};
  };
  for (int i = 0; i < 250 && !(joiner->direct_path(host->id()) && host->direct_path(joiner->id())); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(joiner->direct_path(host->id()), at(host));
  EXPECT_EQ(host->direct_path(joiner->id()), at(joiner));
  (*conn)->close(0, "");
  host->close();
  server.join();
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(20ms);
  return done();
}

using testing::StallingListener;

TEST(Relay, ClosingCutsALinkStuckAtAnyStep) {
  LoopbackRelay certs;
  for (auto stage :
       {StallingListener::Tcp, StallingListener::Tls, StallingListener::Upgrade, StallingListener::Nonce}) {
    SCOPED_TRACE(stage);
    StallingListener relay(stage, certs.cert, certs.key);
    EndpointOptions o;
    o.alpns = {std::string(kAlpn)};
    o.bind_ip = "127.0.0.1";
    o.relays = {relay.url()};
    o.relay_ca_file = certs.cert;
    auto host = Endpoint::bind(o).value();
    ASSERT_TRUE(eventually([&] { return relay.stalled > 0; }));
    EXPECT_FALSE(host->wait_online(50ms));
    auto closed = std::async(std::launch::async, [&] { host->close(); });
    EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
    relay.release();  // lets a close that was not cut end, so that a failure does not hang
  }
}

TEST(Relay, ALocalRelayIsDialledOnlyFromTheOwnList) {
  // Here no loopback address stands for a public one.
  const char* public_now = std::getenv("HFM_TEST_PUBLIC_PEERS");
  std::optional<std::string> saved = public_now ? std::optional<std::string>(public_now) : std::nullopt;
  ::unsetenv("HFM_TEST_PUBLIC_PEERS");
  // The name resolves to loopback; only the address it resolves to can tell.
  enum List { None, Home, Own };
  struct Case {
    const char* name;
    List list;
    bool dialled;
  };
  for (const Case& c : {Case{"from a peer's address only", None, false}, Case{"a home relay", Home, true},
                        Case{"in the player's own list", Own, true}}) {
    SCOPED_TRACE(c.name);
    StallingListener relay(StallingListener::Tcp);
    std::string url = "https://localhost:" + std::to_string(relay.port) + "/";
    EndpointOptions o;
    o.bind_ip = "127.0.0.1";
    if (c.list == Home) o.relays = {url};
    if (c.list == Own) o.own_relays = {url};
    auto joiner = Endpoint::bind(o).value();
    EndpointAddr room{Identity::generate().value()->id(), {RelayUrl{url}}};
    EXPECT_FALSE(joiner->connect(room, kAlpn, 1s).ok());
    EXPECT_EQ(relay.stalled > 0, c.dialled);
    relay.release();
  }
  if (saved) ::setenv("HFM_TEST_PUBLIC_PEERS", saved->c_str(), 1);
}

}  // namespace
}  // namespace hfm::p2pnet
