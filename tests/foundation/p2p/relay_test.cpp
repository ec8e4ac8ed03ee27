// The relay server against clients that stall, crowd it or flood it: each is dropped in
// time or refused, and a good client is still served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/p2p/endpoint.hpp"
#include "foundation/p2p/relay_server.hpp"
#include "foundation/p2p/relay_wire.hpp"
#include "foundation/p2p/tls.hpp"
#include "support/relay/loopback_relay.hpp"
#include "support/relay/relay_process.hpp"

namespace hfm::p2pnet {
namespace {

using namespace std::chrono_literals;
using relay::Frame;
using relay::TlsStream;
using testing::LoopbackRelay;

// A TCP connection to 127.0.0.1:port from `from` (a loopback address); `wait`: until it
// stands, else under way.
int dial(std::uint16_t port, const char* from = "127.0.0.1", bool wait = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  int rv = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  EXPECT_TRUE(rv == 0 || (!wait && errno == EINPROGRESS)) << std::strerror(errno);
  return fd;
}

// Whether the server ends the connection within `limit`, reading what it sends meanwhile.
bool ended_by_server(int fd, Millis limit) {
  for (auto until = relay::Clock::now() + limit;;) {
    auto left = std::max(Millis(0), std::chrono::duration_cast<Millis>(until - relay::Clock::now()));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

// The stream's connection ends (not a time-out of ours) within `limit`.
bool ended_by_server(TlsStream& tls, Millis limit) {
  tls.set_deadline(relay::Clock::now() + limit);
  for (;;) {
    char c;
    auto got = tls.read_exact(&c, 1);
    if (!got.ok()) return got.error() != kTimedOut;
  }
}

TEST(RelayServer, DropsAClientThatStallsBeforeItHasAuthenticated) {
  LoopbackRelay relay;
  relay.server.reset();
  relay.options.setup_limit = 300ms;
  relay.start();
  auto identity = Identity::generate().value();
  const std::string upgrade = "GET /relay HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: hfm-relay/1\r\n\r\n";
  // What the client sends before it stops: over plain TCP, or over TLS after the handshake.
  struct Stage {
    const char* name;
    std::string raw;
    std::function<void(TlsStream&)> over_tls;
  };
  auto upgraded = [&](TlsStream& t) {
    ASSERT_TRUE(t.write_all(upgrade).ok());
    for (;;) {
      auto line = t.read_line(4096);
      ASSERT_TRUE(line.ok());
      if (line->empty()) break;
    }
    auto nonce = t.read_message();
    ASSERT_TRUE(nonce.ok() && nonce->type == Frame::Nonce);
  };
  const std::vector<Stage> stages = {
      {"bare TCP", "", nullptr},
      {"a cut-off ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), nullptr},
      {"TLS with nothing sent", "", [](TlsStream&) {}},
      {"a cut-off Upgrade", "", [&](TlsStream& t) { ASSERT_TRUE(t.write_all(upgrade.substr(0, 30)).ok()); }},
      {"no Auth", "", upgraded},
      {"a cut-off Auth", "",
       [&](TlsStream& t) {
         upgraded(t);
         std::string key(reinterpret_cast<const char*>(identity->id().data()), 32);
         ASSERT_TRUE(t.write_all(relay::frame(Frame::Auth, key).substr(0, 20)).ok());
       }},
  };
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    int fd = dial(relay.port);
    if (!stage.over_tls) {
      ASSERT_EQ(::send(fd, stage.raw.data(), stage.raw.size(), MSG_NOSIGNAL), ssize_t(stage.raw.size()));
      EXPECT_TRUE(ended_by_server(fd, 5s));
      ::close(fd);
      continue;
    }
    auto tls = TlsStream::client(fd, "127.0.0.1", relay.cert, 5s);
    ASSERT_TRUE(tls.ok()) << tls.error();
    stage.over_tls(**tls);
    EXPECT_TRUE(ended_by_server(**tls, 5s));
  }
}

TEST(RelayServer, RefusesConnectionsBeyondThePerAddressCap) {
  LoopbackRelay relay;
  relay.server.reset();
  relay.options.max_per_address = 4;
  relay.start();
  std::vector<int> fds;
  for (int i = 0; i < 6; ++i) fds.push_back(dial(relay.port));
  // Accepted in order: the two beyond the cap end, the first four stay.
  EXPECT_TRUE(ended_by_server(fds[4], 5s));
  EXPECT_TRUE(ended_by_server(fds[5], 5s));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(ended_by_server(fds[i], 0ms)) << i;
  // Another address has its own share.
  int other = dial(relay.port, "127.0.0.2");
  EXPECT_FALSE(ended_by_server(other, 100ms));
  for (int fd : fds) ::close(fd);
  ::close(other);
}

// Whether an endpoint comes online at `relay` while `count` idle connections from eight
// other addresses are held open, and the relay still runs.
bool served_through_a_flood(const testing::RelayProcess& relay, const std::string& cert, int count) {
  std::vector<int> flood;
  for (int i = 0; i < count; ++i) {
    std::string from = "127.0.1." + std::to_string(1 + i % 8);
    flood.push_back(dial(relay.port, from.c_str(), false));
  }
  EndpointOptions o;
  o.bind_ip = "127.0.0.1";
  o.announce = std::vector<SocketAddr>{};
  o.relays = {"https://127.0.0.1:" + std::to_string(relay.port) + "/"};
  o.relay_ca_file = cert;
  auto good = Endpoint::bind(o).value();
  bool online = good->wait_online(10s);
  good->close();
  for (int fd : flood) ::close(fd);
  return online && relay.alive();
}

TEST(RelayServer, ServesAGoodClientThroughAFloodOfIdleConnections) {
  LoopbackRelay certs;  // the certificate; the relay under test is the executable
  // Few descriptors, so that the flood runs the relay out of them.
  testing::RelayProcess relay(HFM_RELAY_EXECUTABLE, certs.cert, certs.key, {.files = 128});
  EXPECT_TRUE(served_through_a_flood(relay, certs.cert, 320));
}

TEST(RelayServer, ServesAGoodClientWhenFewThreadsCanBeHad) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the relay as nobody, for whom a task limit holds";
  LoopbackRelay certs;
  for (const auto& file : {certs.dir, certs.cert, certs.key}) ::chmod(file.c_str(), 0755);
  // Far fewer tasks than connections.
  testing::RelayProcess relay(HFM_RELAY_EXECUTABLE, certs.cert, certs.key, {.tasks = 8});
  EXPECT_TRUE(served_through_a_flood(relay, certs.cert, 80));
}

}  // namespace
}  // namespace hfm::p2pnet
