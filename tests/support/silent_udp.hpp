#pragma once
// A UDP socket on 127.0.0.1 that takes datagrams and never answers: a peer that is gone,
// or a sender whose answers nobody reads. Reads wait at most 2 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "foundation/p2p/addr.hpp"

namespace hfm::testing {

struct SilentUdp {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;

  SilentUdp() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  SilentUdp(SilentUdp&& other) noexcept : fd(std::exchange(other.fd, -1)), port(other.port) {}
  SilentUdp& operator=(SilentUdp&&) = delete;
  ~SilentUdp() {
    if (fd >= 0) ::close(fd);
  }
  p2pnet::SocketAddr addr() const { return p2pnet::SocketAddr{false, {127, 0, 0, 1}, port}; }
};

}  // namespace hfm::testing
