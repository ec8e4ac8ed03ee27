#pragma once
// A peer-to-peer QUIC endpoint (ngtcp2 with GnuTLS): identity by a fresh Ed25519 key,
// connections that reach only the holder of a key, selection of the application
// protocol by name, and bidirectional streams with TCP-like back-pressure.
//
// One thread per endpoint drives the UDP socket and every ngtcp2 call; the blocking
// calls below may be made from any other thread and wait on that one. Datagrams to a
// peer take a direct address once a probe through it was answered, else the relay.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/p2p/addr.hpp"
#include "foundation/p2p/punch.hpp"

namespace hfm::p2pnet {

struct EndpointCore;
class PortMapper;
struct ConnCore;
struct StreamCore;

using Millis = std::chrono::milliseconds;

// The description of a wait that ran out of time.
inline constexpr std::string_view kTimedOut = "timed out";

struct EndpointOptions {
  // Protocols the endpoint accepts connections for; empty: it accepts none.
  std::vector<std::string> alpns;
  // Relay servers (https URLs) the endpoint keeps a connection to.
  std::vector<std::string> relays;
  // Relays of the player's own list besides those: like `relays`, they may be at a local or
  // private address. Any other relay (one a peer's address names) is dialled only at a
  // public address.
  std::vector<std::string> own_relays;
  // Certificates (PEM) trusted for relays besides the system's.
  std::string relay_ca_file;
  // The UDP socket's address; port 0 picks a free one.
  std::string bind_ip = "0.0.0.0";
  std::uint16_t bind_port = 0;
  // Direct addresses announced in addr(); when empty, the bound address if it is not a
  // wildcard, else every interface address of its family.
  std::optional<std::vector<SocketAddr>> announce;
  // Asks the router (NAT-PMP, then UPnP IGD) to map the UDP port and offers the mapped
  // address to peers.
  bool port_mapping = false;
#ifdef HFM_TEST_SEAMS
  PunchTimings punch_timings;
  // Takes the router's place when port_mapping is set.
  std::function<std::unique_ptr<PortMapper>()> port_mapper;
  // The shortest wait before a mapping is renewed (halfway through its lifetime).
  Millis min_mapping_renewal{60'000};
#endif
};

// How a connection ended, when the peer or this side closed it with an application code.
struct CloseInfo {
  std::uint64_t code = 0;
  std::string reason;
  bool by_peer = false;
};

class Stream {
 public:
  explicit Stream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}
  // Finishes the send half and stops the receive half (code 0) if either is still open.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Waits for room in the stream's send buffer; fails once the peer stops reading or the
  // connection ends.
  Status write_all(std::span<const std::uint8_t> data);
  // Ends the send half (FIN) after everything written so far.
  void finish();
  // Up to `n` bytes; 0 at the end of the stream. Fails on a reset or a lost connection.
  Result<std::size_t> read(std::uint8_t* out, std::size_t n);
  // Exactly `n` bytes within `limit`; fails on an early end, a failure or the time limit.
  Status read_exact(std::uint8_t* out, std::size_t n, Millis limit);
  // Stops the receive half with code 0 (the peer's writes then fail).
  void stop_reading();
  // Makes waiting and later reads and writes fail at once, without a FIN; the release
  // of the stream then ends both halves as usual.
  void abandon();

 private:
  std::shared_ptr<StreamCore> core_;
};

class Connection {
 public:
  explicit Connection(std::shared_ptr<ConnCore> core) : core_(std::move(core)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // For an accepted connection: waits for the handshake to complete.
  Status handshake(Millis limit);
  // Waits for stream credit; fails once the connection has ended.
  Result<std::unique_ptr<Stream>> open_bi();
  // The peer's next stream; nullptr once the connection has ended.
  std::unique_ptr<Stream> accept_bi();
  // The same within `limit`; nullptr as well when it passes (the connection stays).
  std::unique_ptr<Stream> accept_bi(Millis limit);
  void close(std::uint64_t code, std::string_view reason);
  bool is_closed() const;
  // The application close, once the connection has ended with one.
  std::optional<CloseInfo> close_info() const;
  EndpointId peer_id() const;

 private:
  std::shared_ptr<ConnCore> core_;
};

class Endpoint {
 public:
  // Makes a fresh identity and binds the UDP socket; the description of the failure.
  static Result<std::shared_ptr<Endpoint>> bind(EndpointOptions options);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const EndpointId& id() const;
  // True once the endpoint can be reached by others: a relay connection is up, or no
  // relay is configured (direct addresses only).
  bool wait_online(Millis limit);
  EndpointAddr addr() const;
  std::uint16_t local_port() const;
  // The direct address datagrams to `peer` take, once a probe validated it; nothing
  // while they go through a relay.
  std::optional<SocketAddr> direct_path(const EndpointId& peer) const;

  // The next incoming connection, before its handshake; nullptr once the endpoint is
  // closed or accepting was stopped.
  std::unique_ptr<Connection> accept();
  // Makes every waiting and later accept() return nullptr.
  void stop_accepting();
  // A connection to the holder of `addr.id` for `alpn`, within `limit`.
  Result<std::unique_ptr<Connection>> connect(const EndpointAddr& addr, std::string_view alpn, Millis limit);
  // Closes every connection (the peers see them end) and stops the endpoint's thread.
  // Returns once that has happened; bounded. Idempotent.
  void close();

  explicit Endpoint(std::shared_ptr<EndpointCore> core);

 private:
  std::shared_ptr<EndpointCore> core_;
};

}  // namespace hfm::p2pnet
