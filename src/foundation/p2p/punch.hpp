#pragma once
// Hole punching: sealed probes between peers on direct UDP addresses, with the relay as
// the fallback route and the channel for exchanging candidates.
//
// A probe is one UDP datagram: kDiscoMagic, the sender's Ed25519 key (32), a nonce (24)
// and a crypto_box (X25519 keys converted from the Ed25519 ones) around a type byte, a
// 12-byte transaction id and then
//   Ping: nothing   Pong: the address the ping came from   CallMeMaybe: candidates.
// Only the holder of a peer's key can answer a ping, so no off-path party can steer
// which path is chosen. The magic's first byte has QUIC's fixed bit clear: no QUIC
// packet looks like a probe.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/p2p/addr.hpp"

namespace hfm::p2pnet {

inline constexpr std::array<std::uint8_t, 6> kDiscoMagic = {0x00, 'h', 'f', 'm', 'd', '1'};

enum class DiscoType : std::uint8_t { Ping = 1, Pong = 2, CallMeMaybe = 3 };
using TxId = std::array<std::uint8_t, 12>;
using BoxSecret = std::array<unsigned char, 32>;

struct DiscoMessage {
  DiscoType type = DiscoType::Ping;
  TxId txid{};
  SocketAddr observed;                 // Pong
  std::vector<SocketAddr> candidates;  // CallMeMaybe, at most 16

  bool operator==(const DiscoMessage&) const = default;
};

struct OpenedDisco {
  EndpointId from{};
  DiscoMessage message;
};

bool is_disco(std::span<const std::uint8_t> data);
// `self`/`secret`: the sender's key and its X25519 secret; empty when `to` is no key.
std::vector<std::uint8_t> seal_disco(const DiscoMessage& m, const EndpointId& self, const BoxSecret& secret,
                                     const EndpointId& to);
// Nothing when the datagram is no probe, is not sealed for `secret` or is malformed.
std::optional<OpenedDisco> open_disco(std::span<const std::uint8_t> data, const BoxSecret& secret);

// Where probes go: the endpoint's UDP socket and its relay links (a fake in tests).
class DatagramLayer {
 public:
  virtual ~DatagramLayer() = default;
  virtual void send_direct(const SocketAddr& to, std::span<const std::uint8_t> data) = 0;
  virtual void send_relay(const EndpointId& to, std::span<const std::uint8_t> data) = 0;
};

using PunchClock = std::chrono::steady_clock;

// Probing: a burst of pings on every candidate when a peer is added or its direct path
// is lost, again every reprobe_relay while on the relay, and on the direct address every
// reprobe_direct while direct. Without a pong for direct_trust the relay takes over.
struct PunchTimings {
  PunchClock::duration burst_interval = std::chrono::milliseconds(500);
  int burst_probes = 5;
  PunchClock::duration reprobe_direct = std::chrono::seconds(5);
  PunchClock::duration reprobe_relay = std::chrono::seconds(25);
  PunchClock::duration direct_trust = std::chrono::seconds(11);
  // How long a peer that only called (no connection of ours) is probed without an answer.
  PunchClock::duration stranger_life = std::chrono::seconds(10);
};
inline constexpr PunchTimings kPunchTimings{};
inline constexpr auto kBurstInterval = kPunchTimings.burst_interval;
inline constexpr int kBurstProbes = kPunchTimings.burst_probes;
inline constexpr auto kReprobeDirect = kPunchTimings.reprobe_direct;
inline constexpr auto kReprobeRelay = kPunchTimings.reprobe_relay;
inline constexpr auto kDirectTrust = kPunchTimings.direct_trust;

// Chooses, per peer, between a validated direct address and the relay. Not thread-safe:
// the endpoint's thread owns it.
class Puncher {
 public:
  using Log = std::function<void(const std::string&)>;
  Puncher(const EndpointId& self, const BoxSecret& secret, DatagramLayer& net, Log log,
          PunchTimings timings = {});

  // Candidates this endpoint offers in CallMeMaybe (the addresses it announces); peers
  // on the relay are told at once when they change.
  void set_own_candidates(std::vector<SocketAddr> candidates);
  // Starts probing `peer` (one we have a connection with) at `candidates` and asks it,
  // over the relay, to probe back. Peers that only called make room for it.
  void add_peer(const EndpointId& peer, const std::vector<SocketAddr>& candidates,
                PunchClock::time_point now);
  void remove_peer(const EndpointId& peer);
  bool has_peer(const EndpointId& peer) const { return peers_.contains(peer); }
  // A datagram that came directly from `from`, or over a relay (nothing) from the key
  // `relayed_by` that the relay vouches for; true when it was a probe, which is consumed
  // here. A call is taken over a relay, or directly only from a peer we added.
  bool on_datagram(const std::optional<SocketAddr>& from, std::span<const std::uint8_t> data,
                   PunchClock::time_point now, const std::optional<EndpointId>& relayed_by = std::nullopt);
  // Sends the probes that are due and drops direct paths that stopped answering.
  void tick(PunchClock::time_point now);
  // When tick() has work next.
  PunchClock::time_point next_due() const;
  // The validated direct address of `peer`; nothing: use the relay.
  std::optional<SocketAddr> direct(const EndpointId& peer) const;
  const std::vector<SocketAddr>& own_candidates() const { return own_; }

 private:
  struct Pending {
    SocketAddr to;
    PunchClock::time_point sent;
  };
  struct Peer {
    std::vector<SocketAddr> candidates;
    std::map<TxId, Pending> pending;
    std::optional<SocketAddr> direct;
    PunchClock::time_point last_pong{};
    PunchClock::time_point next_probe{};
    int burst_left = 0;
    bool known = false;              // added for a connection, not by a call alone
    PunchClock::time_point heard{};  // added, or last answered
  };

  // A peer that called without a connection of ours; false when there is no room for it.
  bool add_stranger(const EndpointId& peer, const std::vector<SocketAddr>& candidates,
                    PunchClock::time_point now);
  void start(const EndpointId& id, Peer& p, const std::vector<SocketAddr>& candidates,
             PunchClock::time_point now);

  // CallMeMaybe with our candidates, over the relay.
  void call(const EndpointId& id);
  void ping(const EndpointId& id, Peer& p, const SocketAddr& to, PunchClock::time_point now);
  void probe(const EndpointId& id, Peer& p, PunchClock::time_point now);
  void learn(Peer& p, const std::vector<SocketAddr>& candidates, const EndpointId& id,
             PunchClock::time_point now);
  void on_pong(const EndpointId& id, Peer& p, const SocketAddr& from, const DiscoMessage& m,
               PunchClock::time_point now);

  EndpointId self_;
  BoxSecret secret_;
  DatagramLayer& net_;
  Log log_;
  PunchTimings t_;
  std::vector<SocketAddr> own_;
  std::map<EndpointId, Peer> peers_;
};

}  // namespace hfm::p2pnet
