// hfm-relay under a flood of idle TCP connections (10,000 by default, from 200 loopback
// addresses): how long a good client takes to come online beside the same without the
// flood, the relay's threads and resident memory with the flood held, and how many of the
// flood's connections the relay has ended after its set-up limit.
//
//   bench_relay_flood [connections]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/p2p/endpoint.hpp"
#include "support/relay/loopback_relay.hpp"
#include "support/relay/relay_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace net = hfm::p2pnet;

// A connection under way from 127.1.x.y (50 per address) to the relay.
int idle_connection(std::uint16_t port, int i) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F010000u + static_cast<std::uint32_t>(1 + i / 50));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Milliseconds a fresh endpoint takes to come online at the relay; -1: not within 30 s.
double online_ms(std::uint16_t port, const std::string& cert) {
  net::EndpointOptions o;
  o.bind_ip = "127.0.0.1";
  o.announce = std::vector<net::SocketAddr>{};
  o.relays = {"https://127.0.0.1:" + std::to_string(port) + "/"};
  o.relay_ca_file = cert;
  auto start = Clock::now();
  auto ep = net::Endpoint::bind(o);
  if (!ep.ok()) return -1;
  bool up = ep.value()->wait_online(30s);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ep.value()->close();
  return up ? ms : -1;
}

std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return "?";
}

// How many of `fds` the relay has ended.
int ended(const std::vector<int>& fds) {
  int n = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    char b;
    if (::poll(&p, 1, 0) == 1 && ::recv(fd, &b, 1, MSG_DONTWAIT) <= 0) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::stoi(argv[1]) : 10000;
  hfm::testing::LoopbackRelay certs;
  hfm::testing::RelayProcess relay(HFM_RELAY_EXECUTABLE, certs.cert, certs.key);
  std::printf("good client alone      online in %8.1f ms\n", online_ms(relay.port, certs.cert));
  std::vector<int> flood;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    int fd = idle_connection(relay.port, i);
    if (fd >= 0) flood.push_back(fd);
  }
  double opened = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("flood                  %d idle connections opened in %.0f ms\n", int(flood.size()), opened);
  std::this_thread::sleep_for(1s);
  std::printf("good client in flood   online in %8.1f ms\n", online_ms(relay.port, certs.cert));
  std::printf("relay with the flood   threads %s, resident%s\n", status_field(relay.pid, "Threads").c_str(),
              status_field(relay.pid, "VmRSS").c_str());
  std::this_thread::sleep_for(11s);
  std::printf("after 12 s             %d of %d flood connections ended by the relay\n", ended(flood),
              int(flood.size()));
  std::printf("relay after            threads %s, resident%s, running %s\n",
              status_field(relay.pid, "Threads").c_str(), status_field(relay.pid, "VmRSS").c_str(),
              relay.alive() ? "yes" : "no");
  for (int fd : flood) ::close(fd);
  return 0;
}
