#pragma once
// The data plane of a room: the host's accept loop and stream forwarding, the joiner's
// local proxy loop, and the two-way copy both sides share. Every task is a detached
// thread that reports nothing; only the peer counter and the running flag show its effect.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>

#include "foundation/p2p/endpoint.hpp"
#include "services/p2p/room_code.hpp"
#include "services/p2p/rooms.hpp"

namespace hfm::p2p {

inline constexpr int kMaxConnections = 32;
inline constexpr int kMaxStreamsPerConnection = 16;
inline constexpr int kMaxLocalConnections = 32;
// Handshakes under way at once, apart from the admitted connections: a flood of them
// costs only its own share.
inline constexpr int kMaxHandshakes = 64;
inline constexpr std::uint64_t kCloseUnauthorized = 1;
inline constexpr std::uint64_t kCloseServerFull = 2;

using Permits = std::counting_semaphore<64>;

struct HostRoom {
  std::shared_ptr<p2pnet::Endpoint> endpoint;
  RoomSecret secret{};
  std::uint16_t target_port = 0;
  std::shared_ptr<Permits> permits = std::make_shared<Permits>(kMaxConnections);
  std::shared_ptr<std::atomic<std::uint64_t>> peers;
  std::shared_ptr<std::atomic<bool>> running;
  RoomTimings timings;
  std::shared_ptr<Permits> handshakes = std::make_shared<Permits>(kMaxHandshakes);
};

// The joiner's local proxy socket, closed by its loop; stopping the room shuts it down,
// which ends the loop's wait.
class LocalListener {
 public:
  explicit LocalListener(int fd) : fd_(fd) {}
  ~LocalListener() { close(); }
  int fd() const { return fd_; }
  void shut_down();
  void close();

 private:
  std::mutex mu_;
  int fd_;
};

struct JoinedRoom {
  std::shared_ptr<p2pnet::Endpoint> endpoint;
  std::shared_ptr<p2pnet::Connection> connection;
  std::shared_ptr<LocalListener> listener;
  p2pnet::EndpointAddr host;
  RoomSecret secret{};
  std::shared_ptr<Permits> permits = std::make_shared<Permits>(kMaxLocalConnections);
  std::shared_ptr<std::atomic<std::uint64_t>> peers;
  std::shared_ptr<std::atomic<bool>> running;
  RoomTimings timings;
};

// Start the loops as detached threads; false when no thread could be started.
bool start_host_accept_loop(HostRoom room);
bool start_client_accept_loop(JoinedRoom room);

// Copies between a TCP socket and a stream until both directions end or one fails.
// Half-closes travel: the TCP peer's end finishes the stream, the stream's end shuts
// down the socket's sending direction.
Status run_tunnel_copy_pair(int fd, p2pnet::Stream& stream);

// Equal in time independent of where the bytes differ.
bool secret_matches(const std::uint8_t* got, const RoomSecret& secret);

}  // namespace hfm::p2p
