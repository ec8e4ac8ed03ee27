// Two instances of the program in the browser mode: one hosts a room in front of a small
// game server, the other joins it by the room code, directly and through the hfm-relay
// executable; bytes flow both ways through the joiner's local port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "foundation/p2p/endpoint.hpp"
#include "services/p2p/room_code.hpp"
#include "services/p2p/rooms.hpp"
#include "support/browser_core/browser_core.hpp"
#include "support/relay/loopback_relay.hpp"
#include "support/relay/relay_process.hpp"

namespace {

namespace fs = std::filesystem;
using hfm::testing::BrowserCore;
using hfm::testing::BrowserCoreOptions;
using hfm::testing::RelayProcess;

// Answers each client "got:" and everything it sent, once the client has ended its side.
struct GameServer {
  int fd = -1;
  std::uint16_t port = 0;
  std::thread thread;
  GameServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::string got = "got:";
        char buf[4096];
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
          got.append(buf, static_cast<std::size_t>(n));
        (void)::send(c, got.data(), got.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~GameServer() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
};

std::string field(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return "";
  return m[1];
}

std::string through(const std::string& local_address, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(local_address.substr(local_address.rfind(':') + 1))));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

void host_and_join(const hfm::testing::Headers& env, const std::string& label) {
  GameServer game;
  BrowserCoreOptions options;
  options.env = env;
  BrowserCore host(options);
  BrowserCore joiner(options);
  auto hosted = host.post("start_p2p_host", R"({"targetPort":)" + std::to_string(game.port) + "}");
  ASSERT_EQ(hosted.status, 200) << label << ": " << hosted.body;
  std::string code = field(hosted.body, "roomCode");
  ASSERT_EQ(code.rfind("hfm-p2p:", 0), 0u) << hosted.body;

  auto joined =
      joiner.post("join_p2p_room", R"({"roomCode":")" + code + R"(","preferredPort":0,"launchGame":false})");
  ASSERT_EQ(joined.status, 200) << label << ": " << joined.body;
  EXPECT_NE(joined.body.find(R"("mode":"client")"), std::string::npos);
  std::string local = field(joined.body, "localAddress");
  EXPECT_EQ(through(local, label + " one"), "got:" + label + " one");
  EXPECT_EQ(through(local, label + " two"), "got:" + label + " two");
  EXPECT_NE(host.post("get_p2p_status").body.find(R"("connectedPeers":1)"), std::string::npos);

  EXPECT_EQ(joiner.post("stop_p2p").body,
            R"({"active":false,"mode":"idle","roomCode":null,"localAddress":null,"connectedPeers":0})");

  // A joiner still connected when the host's application ends hears the room close,
  // rather than waiting out the idle time-out.
  auto ticket = hfm::p2p::parse_room_code(code);
  ASSERT_TRUE(ticket.ok());
  hfm::p2pnet::EndpointOptions o;
  o.bind_ip = "127.0.0.1";
  for (const auto& [name, value] : env) {
    if (name == "HFM_TEST_CA_FILE") o.relay_ca_file = value;
    // The same relay list as the applications: a loopback relay is dialled only from it.
    if (name == "HFM_P2P_RELAYS" && !value.empty()) o.own_relays = {value};
  }
  auto raw = hfm::p2pnet::Endpoint::bind(o).value();
  auto conn = raw->connect(ticket->addr, hfm::p2p::kRoomAlpn, std::chrono::seconds(5));
  ASSERT_TRUE(conn.ok()) << conn.error();
  // The exit hook stops the hosted room.
  EXPECT_EQ(host.terminate(), 0);
  for (int i = 0; i < 300 && !(*conn)->is_closed(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto info = (*conn)->close_info();
  ASSERT_TRUE(info.has_value()) << label << ": the room's close never arrived";
  EXPECT_TRUE(info->by_peer);
  EXPECT_EQ(info->reason, "endpoint closed");
}

TEST(RoomsInBrowserMode, DirectRoute) {
  host_and_join({{"HFM_P2P_RELAYS", ""}, {"HFM_TEST_P2P_BIND", "127.0.0.1"}}, "direct");
}

TEST(RoomsInBrowserMode, RelayRoute) {
  std::string dir = fs::temp_directory_path() / ("hfm-rooms-relay-" + std::to_string(::getpid()));
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  hfm::testing::make_loopback_certificate(dir, cert, key);
  {
    RelayProcess relay(HFM_RELAY_EXECUTABLE, cert, key);
    std::string url = "https://127.0.0.1:" + std::to_string(relay.port) + "/";
    // The host announces no direct address: everything goes through the relay.
    host_and_join({{"HFM_P2P_RELAYS", url},
                   {"HFM_TEST_P2P_BIND", "127.0.0.1"},
                   {"HFM_TEST_P2P_NO_DIRECT", "1"},
                   {"HFM_TEST_CA_FILE", cert}},
                  "relay");
  }
  fs::remove_all(dir);
}

}  // namespace
