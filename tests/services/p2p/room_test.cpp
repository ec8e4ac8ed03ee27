// Rooms end to end on loopback: a host in front of a small game server, a joiner's local
// proxy, and raw connections that break the rules of the wire protocol.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "foundation/p2p/endpoint.hpp"
#include "services/p2p/room_code.hpp"
#include "services/p2p/rooms.hpp"
#include "services/p2p/tunnel.hpp"
#include "support/relay/loopback_relay.hpp"
#include "support/relay/stalling_listener.hpp"
#include "support/silent_udp.hpp"

namespace hfm::p2p {
namespace {

using namespace std::chrono_literals;
using hfm::testing::SilentUdp;

RoomConfig loopback_config() {
  RoomConfig c;
  c.bind_ip = "127.0.0.1";
  c.timings.relay_wait = 1s;
  c.timings.connect = 2s;
  c.timings.handshake = 2s;
  c.timings.full_handshake = 1s;
  c.timings.preamble = 300ms;
  c.timings.game_server_connect = 1s;
  return c;
}

int listen_any(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int dial(const std::string& local_address) {
  auto colon = local_address.rfind(':');
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(local_address.substr(colon + 1))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void send_text(int fd, std::string_view s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
}

// Reads each client to its end, then answers "got:" and what it read, then closes.
struct GameServer {
  std::uint16_t port = 0;
  int fd = listen_any(port);
  std::thread thread{[this] {
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      std::thread([c] {
        std::string got = read_to_end(c);
        std::string reply = "got:" + got;
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }).detach();
    }
  }};
  ~GameServer() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
};

template <class F>
bool eventually(F f) {
  for (int i = 0; i < 400; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// The product's own time limits; only the socket address is the test's.
RoomConfig real_timings() {
  RoomConfig c;
  c.bind_ip = "127.0.0.1";
  return c;
}

TEST(Room, JoinerTrafficReachesTheGameServerBothWaysWithHalfClose) {
  GameServer game;
  P2pSessionState host_state, joiner_state;
  auto hosted = start_p2p_host(host_state, game.port, real_timings());
  ASSERT_TRUE(hosted.ok()) << hosted.error();
  EXPECT_EQ(hosted->local_address, "127.0.0.1:" + std::to_string(game.port));
  EXPECT_EQ(hosted->connected_peers, 0u);
  auto ticket = parse_room_code(*hosted->room_code);
  ASSERT_TRUE(ticket.ok());
  ASSERT_EQ(ticket->addr.addrs.size(), 1u);  // the loopback address only

  auto joined = join_p2p_room(joiner_state, JoinRequest{"  " + *hosted->room_code + "\n", 0}, real_timings());
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(joined->mode, "client");
  EXPECT_EQ(joined->room_code, hosted->room_code);
  EXPECT_EQ(joined->connected_peers, 1u);
  EXPECT_EQ(get_p2p_status(host_state).connected_peers, 0u);  // a handshake alone is not a peer

  for (int round = 0; round < 2; ++round) {
    int c = dial(*joined->local_address);
    send_text(c, "hello " + std::to_string(round));
    ::shutdown(c, SHUT_WR);  // the server sees the end and still answers
    EXPECT_EQ(read_to_end(c), "got:hello " + std::to_string(round));
    ::close(c);
    EXPECT_TRUE(eventually([&] { return get_p2p_status(host_state).connected_peers == 1; }));
  }
  stop_p2p(joiner_state);
  EXPECT_TRUE(eventually([&] { return get_p2p_status(host_state).connected_peers == 0; }));
  stop_room_and_wait(host_state);
}

// A raw joiner that speaks the protocol itself.
struct RawJoiner {
  std::shared_ptr<p2pnet::Endpoint> ep;
  RawJoiner() {
    p2pnet::EndpointOptions o;
    o.bind_ip = "127.0.0.1";
    ep = p2pnet::Endpoint::bind(o).value();
  }
};

// A room hosted for a fake game server, and a joiner's endpoint that speaks to it directly.
class HostedRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    auto hosted = start_p2p_host(state, game.port, loopback_config());
    ASSERT_TRUE(hosted.ok());
    ticket = parse_room_code(*hosted->room_code).value();
  }

  // A joiner with the secret gets its stream forwarded to the game server.
  void expect_served() {
    RawJoiner joiner;
    auto conn = joiner.ep->connect(ticket.addr, kRoomAlpn, 2s);
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto s = (*conn)->open_bi();
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE((*s)->write_all(ticket.secret).ok());
    std::vector<std::uint8_t> hi{'h', 'i'};
    ASSERT_TRUE((*s)->write_all(hi).ok());
    (*s)->finish();
    std::string back;
    std::uint8_t buf[64];
    for (;;) {
      auto n = (*s)->read(buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
      back.append(reinterpret_cast<char*>(buf), *n);
    }
    EXPECT_EQ(back, "got:hi");
    auto info = (*conn)->close_info();
    EXPECT_FALSE(info.has_value()) << info->reason;
  }

  GameServer game;
  P2pSessionState state;
  RoomTicket ticket;
  RawJoiner raw;
};

TEST_F(HostedRoom, WrongOrShortPreambleClosesTheConnection) {
  RoomSecret last_byte = ticket.secret;
  last_byte[15] ^= 1;
  RoomSecret first_byte = ticket.secret;
  first_byte[0] ^= 0x80;
  struct Case {
    std::vector<std::uint8_t> preamble;
    bool finish;
  };
  const Case cases[] = {
      {{last_byte.begin(), last_byte.end()}, false},
      {{first_byte.begin(), first_byte.end()}, false},
      {{ticket.secret.begin(), ticket.secret.begin() + 15}, true},   // 15 bytes, then the end
      {{ticket.secret.begin(), ticket.secret.begin() + 15}, false},  // 15 bytes, then silence
  };
  for (const auto& c : cases) {
    auto conn = raw.ep->connect(ticket.addr, kRoomAlpn, 2s);
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto s = (*conn)->open_bi();
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE((*s)->write_all(c.preamble).ok());
    if (c.finish) (*s)->finish();
    EXPECT_TRUE(eventually([&] { return (*conn)->is_closed(); }));
    auto info = (*conn)->close_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->code, kCloseUnauthorized);
    EXPECT_EQ(info->reason, "unauthorized");
  }
  EXPECT_EQ(get_p2p_status(state).connected_peers, 0u);
  stop_room_and_wait(state);
}

TEST_F(HostedRoom, TheThirtyThirdConnectionIsTurnedAwayAsFull) {
  // Each of the 32 holds its permit by presenting the secret on a stream it keeps open.
  std::vector<std::unique_ptr<p2pnet::Connection>> held;
  std::vector<std::unique_ptr<p2pnet::Stream>> streams;
  auto present = [&](p2pnet::Connection& conn) {
    auto s = conn.open_bi();
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE((*s)->write_all(ticket.secret).ok());
    streams.push_back(std::move(s.value()));
  };
  for (int i = 0; i < kMaxConnections; ++i) {
    auto conn = raw.ep->connect(ticket.addr, kRoomAlpn, 2s);
    ASSERT_TRUE(conn.ok()) << i << ": " << conn.error();
    present(**conn);
    held.push_back(std::move(conn.value()));
  }
  // The host takes a permit when its side of the handshake ends, which a loaded machine
  // may reach for the last of the 32 only after the next one's.
  ASSERT_TRUE(eventually(
      [&] { return get_p2p_status(state).connected_peers == static_cast<std::size_t>(kMaxConnections); }));
  auto extra = raw.ep->connect(ticket.addr, kRoomAlpn, 2s);
  ASSERT_TRUE(extra.ok()) << extra.error();  // the handshake completes...
  EXPECT_TRUE(eventually([&] { return (*extra)->is_closed(); }));
  auto info = (*extra)->close_info();  // ...and then it is closed as full
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->code, kCloseServerFull);
  EXPECT_EQ(info->reason, "server full");

  // One of the 32 ends: a new connection is admitted again.
  held.pop_back();
  std::this_thread::sleep_for(100ms);
  auto again = raw.ep->connect(ticket.addr, kRoomAlpn, 2s);
  ASSERT_TRUE(again.ok());
  present(**again);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE((*again)->is_closed());
  stop_room_and_wait(state);
}

std::string read_stream(p2pnet::Stream& s) {
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = s.read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

TEST_F(HostedRoom, TheSeventeenthStreamEndsAtOnceAndTheConnectionStays) {
  auto conn = raw.ep->connect(ticket.addr, kRoomAlpn, 2s);
  ASSERT_TRUE(conn.ok());
  auto open_with_secret = [&] {
    auto s = (*conn)->open_bi();
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE((*s)->write_all(ticket.secret).ok());
    return std::move(s.value());
  };
  std::vector<std::unique_ptr<p2pnet::Stream>> forwarded;
  for (int i = 0; i < kMaxStreamsPerConnection; ++i) forwarded.push_back(open_with_secret());
  std::this_thread::sleep_for(200ms);  // all 16 admitted and connected to the game server
  auto extra = open_with_secret();
  EXPECT_EQ(read_stream(*extra), "");  // an immediate end of stream
  EXPECT_FALSE((*conn)->is_closed());

  // One forwarded stream ends; the next is forwarded again.
  forwarded.back()->finish();
  EXPECT_EQ(read_stream(*forwarded.back()), "got:");
  forwarded.pop_back();
  std::this_thread::sleep_for(100ms);
  auto next = open_with_secret();
  std::vector<std::uint8_t> payload{'y'};
  ASSERT_TRUE(next->write_all(payload).ok());
  next->finish();
  EXPECT_EQ(read_stream(*next), "got:y");
  EXPECT_EQ(get_p2p_status(state).connected_peers, 1u);
  stop_room_and_wait(state);
}

TEST_F(HostedRoom, TheJoinerReconnectsWhenItFindsItsConnectionGone) {
  auto first = raw.ep->connect(ticket.addr, kRoomAlpn, 2s);
  ASSERT_TRUE(first.ok());
  std::shared_ptr<p2pnet::Connection> conn(std::move(first.value()));
  std::uint16_t port = 0;
  int fd = listen_any(port);
  auto listener = std::make_shared<LocalListener>(fd);
  JoinedRoom room{raw.ep,
                  conn,
                  listener,
                  ticket.addr,
                  ticket.secret,
                  std::make_shared<Permits>(kMaxLocalConnections),
                  std::make_shared<std::atomic<std::uint64_t>>(1),
                  std::make_shared<std::atomic<bool>>(true),
                  loopback_config().timings};
  auto peers = room.peers;
  ASSERT_TRUE(start_client_accept_loop(room));
  conn->close(0, "");  // the joiner's connection ends
  peers->store(7);     // any value: only a reconnect sets it
  std::string local = "127.0.0.1:" + std::to_string(port);
  int c = dial(local);
  send_text(c, "again");
  ::shutdown(c, SHUT_WR);
  EXPECT_EQ(read_to_end(c), "got:again");
  ::close(c);
  EXPECT_EQ(peers->load(), 1u);
  listener->shut_down();
  stop_room_and_wait(state);
}

TEST(Room, AStreamEndsWhenTheGameServerResetsAfterItsEnd) {
  // The game server sends a lot, ends its side and closes with the joiner's bytes unread
  // (a reset): the joiner still reads to an end, not into silence.
  std::uint16_t port = 0;
  int game = listen_any(port);
  std::thread server([game] {
    int c = ::accept(game, nullptr, nullptr);
    if (c < 0) return;
    pollfd p{c, POLLIN, 0};
    (void)::poll(&p, 1, 5000);  // the joiner's bytes have arrived and stay unread
    std::vector<char> big(20 * 1024 * 1024, 'g');
    (void)::send(c, big.data(), big.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    ::close(c);
  });
  P2pSessionState host_state, joiner_state;
  auto hosted = start_p2p_host(host_state, port, loopback_config());
  ASSERT_TRUE(hosted.ok());
  auto joined = join_p2p_room(joiner_state, JoinRequest{*hosted->room_code, 0}, loopback_config());
  ASSERT_TRUE(joined.ok()) << joined.error();
  int c = dial(*joined->local_address);
  timeval limit{10, 0};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  send_text(c, std::string(1024, 'j'));
  std::size_t got = 0;
  ssize_t n = 0;
  char buf[65536];
  while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) got += static_cast<std::size_t>(n);
  int why = errno;
  EXPECT_TRUE(n == 0 || why == ECONNRESET) << "no end after " << got << " bytes: " << std::strerror(why);
  EXPECT_GT(got, 0u);
  ::close(c);
  server.join();
  ::close(game);
  stop_room_and_wait(joiner_state);
  stop_room_and_wait(host_state);
}

TEST_F(HostedRoom, ConnectionsWithoutTheSecretAreClosedAndFreeTheirPermits) {
  std::vector<std::unique_ptr<p2pnet::Connection>> silent;
  for (int i = 0; i < kMaxConnections; ++i) {
    auto conn = raw.ep->connect(ticket.addr, kRoomAlpn, 2s);
    ASSERT_TRUE(conn.ok()) << i << ": " << conn.error();
    silent.push_back(std::move(conn.value()));
  }
  for (const auto& conn : silent) {
    EXPECT_TRUE(eventually([&] { return conn->is_closed(); }));
    auto info = conn->close_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->code, kCloseUnauthorized);
  }
  expect_served();
}

TEST_F(HostedRoom, HalfOpenHandshakesDoNotFillTheRoom) {
  // Initials that a client sent towards nobody, replayed to the host from ports that
  // never answer: each one a handshake left half-open.
  SilentUdp nobody;
  std::vector<std::vector<std::uint8_t>> initials;
  for (int i = 0; i < kMaxConnections; ++i) {
    (void)raw.ep->connect(p2pnet::EndpointAddr{ticket.addr.id, {nobody.addr()}}, kRoomAlpn, 20ms);
    std::vector<std::uint8_t> first(65536);
    ssize_t n = 0;
    do {  // past the probes, to the QUIC Initial (a long header)
      n = ::recv(nobody.fd, first.data(), first.size(), 0);
      ASSERT_GT(n, 0);
    } while ((first[0] & 0x80) == 0);
    ASSERT_GE(n, 1200);
    first.resize(static_cast<std::size_t>(n));
    initials.push_back(std::move(first));
    while (::recv(nobody.fd, nullptr, 0, MSG_DONTWAIT) >= 0) {
    }
  }
  auto host = std::get<p2pnet::SocketAddr>(ticket.addr.addrs.at(0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(host.port);
  std::vector<SilentUdp> senders(initials.size());
  for (std::size_t i = 0; i < initials.size(); ++i) {
    ::sendto(senders[i].fd, initials[i].data(), initials[i].size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
  }
  std::this_thread::sleep_for(100ms);  // the host has taken them in
  expect_served();
}

TEST(Room, HostGoneMeansZeroPeersAndTheProxyKeepsAccepting) {
  GameServer game;
  P2pSessionState host_state, joiner_state;
  auto config = loopback_config();
  config.timings.connect = 500ms;
  auto hosted = start_p2p_host(host_state, game.port, config);
  ASSERT_TRUE(hosted.ok());
  auto joined = join_p2p_room(joiner_state, JoinRequest{*hosted->room_code, 0}, config);
  ASSERT_TRUE(joined.ok());
  stop_room_and_wait(host_state);
  // The host's close may still be on its way when the first local connection comes;
  // by the second, the joiner has found the connection gone and failed to reconnect.
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(50ms);
    int c = dial(*joined->local_address);
    EXPECT_EQ(read_to_end(c), "");
    ::close(c);
  }
  EXPECT_EQ(get_p2p_status(joiner_state).connected_peers, 0u);
  EXPECT_TRUE(get_p2p_status(joiner_state).active);
  stop_p2p(joiner_state);
}

TEST(Room, RelayOnlyRoomCarriesTraffic) {
  hfm::testing::LoopbackRelay relay;
  GameServer game;
  auto config = loopback_config();
  config.relays = {relay.url()};
  config.relay_ca_file = relay.cert;
  config.announce = std::vector<p2pnet::SocketAddr>{};
  config.timings.relay_wait = 5s;
  config.timings.connect = 5s;
  P2pSessionState host_state, joiner_state;
  auto hosted = start_p2p_host(host_state, game.port, config);
  ASSERT_TRUE(hosted.ok()) << hosted.error();
  auto ticket = parse_room_code(*hosted->room_code).value();
  ASSERT_EQ(ticket.addr.addrs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<p2pnet::RelayUrl>(ticket.addr.addrs[0]));

  auto joined = join_p2p_room(joiner_state, JoinRequest{*hosted->room_code, 0}, config);
  ASSERT_TRUE(joined.ok()) << joined.error();
  int c = dial(*joined->local_address);
  send_text(c, "via relay");
  ::shutdown(c, SHUT_WR);
  EXPECT_EQ(read_to_end(c), "got:via relay");
  ::close(c);
  EXPECT_TRUE(eventually([&] { return get_p2p_status(host_state).connected_peers == 1; }));
  stop_room_and_wait(joiner_state);
  stop_room_and_wait(host_state);

  // Without a reachable relay, hosting gives up after its wait.
  config.relays = {"https://127.0.0.1:9/"};
  config.timings.relay_wait = 300ms;
  auto offline = start_p2p_host(host_state, game.port, config);
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error(), "Timed out establishing P2P relay connectivity");
}

TEST(Room, JoinFailures) {
  P2pSessionState state;
  auto config = loopback_config();
  config.timings.connect = 300ms;
  p2pnet::EndpointAddr nowhere;
  nowhere.id = {};
  nowhere.addrs = {*p2pnet::parse_socket_addr("127.0.0.1:9")};
  auto code = encode_room_code(nowhere, RoomSecret{});
  auto r = join_p2p_room(state, JoinRequest{*code, 0}, config);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Timed out connecting to host P2P room");
  nowhere.addrs = {p2pnet::RelayUrl{"https://192.168.1.1/"}};  // a private relay is not dialled
  r = join_p2p_room(state, JoinRequest{*encode_room_code(nowhere, RoomSecret{}), 0}, config);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not connect to host P2P room: no reachable address for the endpoint");
  EXPECT_FALSE(get_p2p_status(state).active);
}

TEST(Room, ASilentRelayHoldsNoCommandPastItsTimeLimit) {
  // Accepts TCP and says nothing.
  hfm::testing::StallingListener relay(hfm::testing::StallingListener::Tcp);
  GameServer game;
  auto config = loopback_config();
  config.relays = {relay.url()};
  config.timings.relay_wait = 300ms;
  config.timings.connect = 300ms;
  P2pSessionState state;
  // Each answer comes within its limit; a wedged one is let go before it is waited for.
  auto answer = [&](auto command) -> std::string {
    auto f = std::async(std::launch::async, command);
    bool in_time = f.wait_for(5s) == std::future_status::ready;
    if (!in_time) relay.release();
    EXPECT_TRUE(in_time);
    auto r = f.get();
    return r.ok() ? "ok" : r.error();
  };
  for (int i = 0; i < 2; ++i) {  // the second start is not held up by the first
    EXPECT_EQ(answer([&] { return start_p2p_host(state, game.port, config); }),
              "Timed out establishing P2P relay connectivity");
  }
  // A room code whose only address is that relay.
  p2pnet::EndpointAddr host{{1}, {p2pnet::RelayUrl{relay.url()}}};
  auto code = encode_room_code(host, RoomSecret{}).value();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answer([&] {
                return join_p2p_room(state, JoinRequest{code, 0}, config);
              }),
              "Timed out connecting to host P2P room");
  }
}

}  // namespace
}  // namespace hfm::p2p
