/*
 * Finds and keeps direct UDP paths to peers, using the relay to ask them to probe back. seal_disco
 * and open_disco turn messages into encrypted datagrams and back, and Puncher runs a table of
 * peers from two inputs: received datagrams and tick. A peer enters through add_peer or a relayed
 * call, its candidates are pinged, and a pong that matches a pending ping sets the direct address.
 * tick expires old pings, silent paths and unanswered callers and sends what is due, so its caller
 * schedules it by next_due. The current time is passed in as now.
 */
#include "foundation/p2p/punch.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "foundation/codec/hex.hpp"

namespace hfm::p2pnet {

namespace {

// Magic, sender key and nonce: 6 + 32 + 24 = 62 bytes sent in the clear before the box.
constexpr std::size_t kHeader = kDiscoMagic.size() + 32 + crypto_box_NONCEBYTES;
// Bounds the own list, a peer's list and a call on the wire. The largest call, 16 IPv6 addresses
// of 19 bytes, is 62 + 16 + 13 + 304 = 395 bytes.
constexpr std::size_t kMaxCandidates = 16;
constexpr std::size_t kMaxPeers = 256;
// Peers that only called: a share of the table, so they never crowd out our connections.
constexpr std::size_t kMaxStrangers = 32;
constexpr std::size_t kMaxPending = 64;
constexpr auto kPendingLife = std::chrono::seconds(5);

// Wire form: a family byte (4 or 6), 4 or 16 address bytes, then the port with its high byte
// first, so port 4433 becomes 0x11 0x51. get_addr reads the same layout; change both together.
void put_addr(std::vector<std::uint8_t>& out, const SocketAddr& a) {
  out.push_back(a.v6 ? 6 : 4);
  out.insert(out.end(), a.ip.begin(), a.ip.begin() + (a.v6 ? 16 : 4));
  out.push_back(static_cast<std::uint8_t>(a.port >> 8));
  out.push_back(static_cast<std::uint8_t>(a.port));
}

// Takes one address off the front of `in`. On failure `in` is not advanced, and the caller
// discards the whole message.
bool get_addr(std::span<const std::uint8_t>& in, SocketAddr& a) {
  if (in.empty() || (in[0] != 4 && in[0] != 6)) return false;
  // The reset leaves the bytes an IPv4 address does not fill at their defaults, whatever `a` held
  // before.
  a = SocketAddr{};
  a.v6 = in[0] == 6;
  std::size_t n = a.v6 ? 16 : 4;
  if (in.size() < 1 + n + 2) return false;
  std::copy_n(in.begin() + 1, n, a.ip.begin());
  a.port = static_cast<std::uint16_t>(in[1 + n] << 8 | in[2 + n]);
  in = in.subspan(1 + n + 2);
  return true;
}

std::string short_id(const EndpointId& id) {
  return codec::hex_encode(std::string_view(reinterpret_cast<const char*>(id.data()), 4));
}

}  // namespace

bool is_disco(std::span<const std::uint8_t> data) {
  return data.size() >= kDiscoMagic.size() &&
         std::equal(kDiscoMagic.begin(), kDiscoMagic.end(), data.begin());
}

std::vector<std::uint8_t> seal_disco(const DiscoMessage& m, const EndpointId& self, const BoxSecret& secret,
                                     const EndpointId& to) {
  std::vector<std::uint8_t> plain{static_cast<std::uint8_t>(m.type)};
  plain.insert(plain.end(), m.txid.begin(), m.txid.end());
  if (m.type == DiscoType::Pong) put_addr(plain, m.observed);
  if (m.type == DiscoType::CallMeMaybe) {
    std::size_t n = std::min(m.candidates.size(), kMaxCandidates);
    for (std::size_t i = 0; i < n; ++i) put_addr(plain, m.candidates[i]);
  }
  unsigned char peer_x[crypto_box_PUBLICKEYBYTES];
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. The conversion fails for bytes that are no valid Ed25519 key.
  if (sodium_init() < 0 || crypto_sign_ed25519_pk_to_curve25519(peer_x, to.data()) != 0) return {};
  std::vector<std::uint8_t> out(kDiscoMagic.begin(), kDiscoMagic.end());
  out.insert(out.end(), self.begin(), self.end());
  out.resize(kHeader + crypto_box_MACBYTES + plain.size());
  // Taken after the resize, which may move the buffer.
  std::uint8_t* nonce = out.data() + kDiscoMagic.size() + 32;
  randombytes_buf(nonce, crypto_box_NONCEBYTES);
  if (crypto_box_easy(out.data() + kHeader, plain.data(), plain.size(), nonce, peer_x, secret.data()) != 0) {
    return {};
  }
  return out;
}

// The sender key in the clear is only a claim until the box opens: that takes a box made with the
// secret of that key or with our own.
std::optional<OpenedDisco> open_disco(std::span<const std::uint8_t> data, const BoxSecret& secret) {
  // The shortest probe is a Ping of 62 + 16 + 1 + 12 = 91 bytes. This check also keeps the size
  // subtraction below from wrapping and guarantees that the type and transaction id can be read.
  if (!is_disco(data) || data.size() < kHeader + crypto_box_MACBYTES + 1 + sizeof(TxId)) return std::nullopt;
  OpenedDisco d;
  std::copy_n(data.begin() + kDiscoMagic.size(), 32, d.from.begin());
  unsigned char peer_x[crypto_box_PUBLICKEYBYTES];
  if (sodium_init() < 0 || crypto_sign_ed25519_pk_to_curve25519(peer_x, d.from.data()) != 0)
    return std::nullopt;
  std::vector<std::uint8_t> plain(data.size() - kHeader - crypto_box_MACBYTES);
  const std::uint8_t* nonce = data.data() + kDiscoMagic.size() + 32;
  if (crypto_box_open_easy(plain.data(), data.data() + kHeader, data.size() - kHeader, nonce, peer_x,
                           secret.data()) != 0) {
    return std::nullopt;
  }
  std::span<const std::uint8_t> in(plain);
  auto& m = d.message;
  if (in[0] < 1 || in[0] > 3) return std::nullopt;
  m.type = static_cast<DiscoType>(in[0]);
  std::copy_n(in.begin() + 1, m.txid.size(), m.txid.begin());
  in = in.subspan(1 + m.txid.size());
  if (m.type == DiscoType::Pong && !get_addr(in, m.observed)) return std::nullopt;
  while (m.type == DiscoType::CallMeMaybe && !in.empty()) {
    SocketAddr a;
    // A 17th candidate rejects the whole message; the list is not cut short.
    if (m.candidates.size() >= kMaxCandidates || !get_addr(in, a)) return std::nullopt;
    m.candidates.push_back(a);
  }
  // Trailing bytes make a message malformed, so a Ping must be exactly 13 bytes once opened.
  if (!in.empty()) return std::nullopt;
  return d;
}

Puncher::Puncher(const EndpointId& self, const BoxSecret& secret, DatagramLayer& net, Log log,
                 PunchTimings timings)
    : self_(self), secret_(secret), net_(net), log_(std::move(log)), t_(timings) {}

void Puncher::set_own_candidates(std::vector<SocketAddr> candidates) {
  // Cut before the comparison, so a change beyond the first 16 entries does not set off new calls.
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  if (candidates == own_) return;
  own_ = std::move(candidates);
  // Peers still on the relay hear of the change at once.
  for (const auto& [id, p] : peers_) {
    if (!p.direct) call(id);
  }
}

void Puncher::call(const EndpointId& id) {
  DiscoMessage m;
  m.type = DiscoType::CallMeMaybe;
  m.candidates = own_;
  auto sealed = seal_disco(m, self_, secret_, id);
  if (!sealed.empty()) net_.send_relay(id, sealed);
}

void Puncher::add_peer(const EndpointId& peer, const std::vector<SocketAddr>& candidates,
                       PunchClock::time_point now) {
  if (peer == self_) return;
  if (!peers_.contains(peer) && peers_.size() >= kMaxPeers) {
    // Evicts the first caller-only peer in key order, whatever its state. When the table holds 256
    // known peers, the new one is silently not added, which has_peer shows.
    auto stranger = std::find_if(peers_.begin(), peers_.end(), [](const auto& e) { return !e.second.known; });
    if (stranger == peers_.end()) return;
    peers_.erase(stranger);
  }
  Peer& p = peers_[peer];
  // Also promotes a peer that first arrived as a stranger; it then no longer expires in tick or
  // counts against the stranger share.
  p.known = true;
  start(peer, p, candidates, now);
}

// Expects a peer that is not in the table yet. Unlike add_peer it evicts nobody, and `known` stays
// false.
bool Puncher::add_stranger(const EndpointId& peer, const std::vector<SocketAddr>& candidates,
                           PunchClock::time_point now) {
  auto strangers = std::count_if(peers_.begin(), peers_.end(), [](const auto& e) { return !e.second.known; });
  if (peer == self_ || peers_.size() >= kMaxPeers || static_cast<std::size_t>(strangers) >= kMaxStrangers)
    return false;
  start(peer, peers_[peer], candidates, now);
  return true;
}

// Restarts the burst unless a direct path is already in use; in that case new candidates are just
// remembered.
void Puncher::start(const EndpointId& id, Peer& p, const std::vector<SocketAddr>& candidates,
                    PunchClock::time_point now) {
  p.heard = now;
  learn(p, candidates, id, now);
  if (!p.direct) {
    p.burst_left = t_.burst_probes;
    p.next_probe = now;
    probe(id, p, now);
  }
}

void Puncher::remove_peer(const EndpointId& peer) { peers_.erase(peer); }

std::optional<SocketAddr> Puncher::direct(const EndpointId& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::nullopt : it->second.direct;
}

// The earliest of the next probe, the end of trust in a direct path and the end of a stranger's
// life, over the whole table. Without peers it is time_point::max().
PunchClock::time_point Puncher::next_due() const {
  auto due = PunchClock::time_point::max();
  for (const auto& [id, p] : peers_) {
    due = std::min(due, p.next_probe);
    if (p.direct) due = std::min(due, p.last_pong + t_.direct_trust);
    if (!p.known && !p.direct) due = std::min(due, p.heard + t_.stranger_life);
  }
  return due;
}

void Puncher::ping(const EndpointId& id, Peer& p, const SocketAddr& to, PunchClock::time_point now) {
  // At the limit the ping is skipped without notice, until pongs or tick's expiry free entries.
  if (p.pending.size() >= kMaxPending) return;
  DiscoMessage m;
  randombytes_buf(m.txid.data(), m.txid.size());
  auto sealed = seal_disco(m, self_, secret_, id);
  if (sealed.empty()) return;
  p.pending[m.txid] = Pending{to, now};
  net_.send_direct(to, sealed);
}

void Puncher::probe(const EndpointId& id, Peer& p, PunchClock::time_point now) {
  if (p.direct) {
    ping(id, p, *p.direct, now);
    p.next_probe = now + t_.reprobe_direct;
    return;
  }
  // A full counter marks the start of a burst, so the peer is called once per burst and not with
  // each round.
  if (p.burst_left == t_.burst_probes) call(id);
  for (const auto& c : p.candidates) ping(id, p, c, now);
  // With the default timings the rounds go out at 0, 0.5, 1, 1.5 and 2 s. The last one refills the
  // counter, so the next burst, with its call, starts at 27 s.
  if (--p.burst_left > 0) {
    p.next_probe = now + t_.burst_interval;
  } else {
    p.burst_left = t_.burst_probes;
    p.next_probe = now + t_.reprobe_relay;
  }
}

void Puncher::learn(Peer& p, const std::vector<SocketAddr>& candidates, const EndpointId& id,
                    PunchClock::time_point now) {
  for (const auto& c : candidates) {
    if (c.port == 0 || p.candidates.size() >= kMaxCandidates ||
        std::find(p.candidates.begin(), p.candidates.end(), c) != p.candidates.end()) {
      continue;
    }
    p.candidates.push_back(c);
    // A new address is tried at once; the schedule stays as it is.
    if (!p.direct) ping(id, p, c, now);
  }
}

void Puncher::on_pong(const EndpointId& id, Peer& p, const SocketAddr& from, const DiscoMessage& m,
                      PunchClock::time_point now) {
  auto it = p.pending.find(m.txid);
  // The pong must come from the very address that was pinged; otherwise the path has not been
  // shown to work both ways. The entry is erased once matched, so a repeated pong does nothing.
  if (it == p.pending.end() || it->second.to != from) return;
  auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.sent);
  p.pending.erase(it);
  // The peer saw us at this address, so it joins the candidates our next calls offer.
  if (own_.size() < kMaxCandidates && std::find(own_.begin(), own_.end(), m.observed) == own_.end()) {
    own_.push_back(m.observed);
  }
  // The first candidate to answer wins. Later pongs from other addresses do not replace a direct
  // path in use.
  if (!p.direct) {
    p.direct = from;
    p.next_probe = now + t_.reprobe_direct;
    log_("p2p: direct path to " + short_id(id) + " via " + format_socket_addr(from) + " (rtt " +
         std::to_string(rtt.count()) + " ms)");
  }
  // A pong from another candidate must not extend trust in the current path, or a dead path could
  // stay in use.
  if (p.direct == from) p.last_pong = now;
  p.heard = now;
}

bool Puncher::on_datagram(const std::optional<SocketAddr>& from, std::span<const std::uint8_t> data,
                          PunchClock::time_point now, const std::optional<EndpointId>& relayed_by) {
  // False leaves the datagram to the caller. Past this point it is consumed even when it cannot be
  // opened or is ignored.
  if (!is_disco(data)) return false;
  auto opened = open_disco(data, secret_);
  if (!opened || opened->from == self_) return true;
  // Over a relay, the sealed sender must be the key the relay authenticated.
  if (!from && relayed_by != opened->from) return true;
  const auto& m = opened->message;
  auto it = peers_.find(opened->from);
  if (m.type == DiscoType::CallMeMaybe) {
    // A call makes us send pings to addresses of the caller's choice: taken from a key
    // only over the relay, or directly from a peer of one of our connections.
    if (it != peers_.end() && (!from || it->second.known)) {
      // `heard` is not touched here: a stranger cannot prolong its stay by calling again, only by
      // answering a ping.
      learn(it->second, m.candidates, opened->from, now);
    } else if (it == peers_.end() && !from) {
      add_stranger(opened->from, m.candidates, now);
    }
    return true;
  }
  // Pings and pongs count only when they come directly, from a peer we expect.
  if (!from || it == peers_.end()) return true;
  Peer& p = it->second;
  if (m.type == DiscoType::Ping) {
    DiscoMessage pong;
    pong.type = DiscoType::Pong;
    pong.txid = m.txid;
    pong.observed = *from;
    auto sealed = seal_disco(pong, self_, secret_, opened->from);
    if (!sealed.empty()) net_.send_direct(*from, sealed);
    // The path works one way: probe it back now rather than at the next round.
    bool known = std::find(p.candidates.begin(), p.candidates.end(), *from) != p.candidates.end();
    // `known` is read before this call because learn adds a new address and pings it itself; the
    // line below covers addresses already listed, so none is pinged twice.
    learn(p, {*from}, opened->from, now);
    if (known && !p.direct) ping(opened->from, p, *from, now);
  } else {
    on_pong(opened->from, p, *from, m, now);
  }
  return true;
}

void Puncher::tick(PunchClock::time_point now) {
  // A caller that never answers is forgotten.
  std::erase_if(peers_, [&](const auto& e) {
    const Peer& p = e.second;
    return !p.known && !p.direct && now - p.heard >= t_.stranger_life;
  });
  for (auto& [id, p] : peers_) {
    // Once its entry is gone, a late pong no longer matches and is ignored.
    std::erase_if(p.pending, [&](const auto& e) { return now - e.second.sent > kPendingLife; });
    // With the defaults, a pong at 0 s followed by unanswered pings at about 5 and 10 s ends the
    // path just after 11 s, so one lost ping does not drop it.
    if (p.direct && now - p.last_pong > t_.direct_trust) {
      log_("p2p: direct path to " + short_id(id) + " via " + format_socket_addr(*p.direct) +
           " stopped answering; using the relay");
      p.direct.reset();
      p.burst_left = t_.burst_probes;
      // Makes the probe below run in this same tick, starting a new burst with a call over the
      // relay.
      p.next_probe = now;
    }
    if (now >= p.next_probe) probe(id, p, now);
  }
}

}  // namespace hfm::p2pnet
