// Sealed probes and the choice between a direct path and the relay, over a fake
// datagram layer with simulated time: address-restricted filters, lost paths, forged
// answers.
#include "foundation/p2p/punch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "foundation/p2p/tls.hpp"

namespace hfm::p2pnet {
namespace {

using namespace std::chrono_literals;

SocketAddr at(std::string_view text) { return parse_socket_addr(text).value(); }

// Members are initialised in the order of declaration, so `identity` must stay first: `id` and
// `secret` are read from it.
struct Keys {
  std::unique_ptr<Identity> identity = Identity::generate().value();
  EndpointId id = identity->id();
  BoxSecret secret = identity->box_secret();
};

// Node points to its World and World's packets point to Nodes, so the bodies of the two send
// methods come after World is complete.
struct World;

// One host on the fake network.
struct Node : DatagramLayer {
  World* world = nullptr;
  SocketAddr addr;
  Keys keys;
  std::unique_ptr<Puncher> punch;
  std::vector<std::string> log;
  bool filter = false;   // inbound only from addresses this node has sent to (a home router)
  bool blocked = false;  // every direct datagram in or out is lost
  // Filled by send_direct even when the datagram is then lost, as a router opens its filter on the
  // way out.
  std::set<SocketAddr> sent_to;
  int direct_sent = 0, relay_sent = 0;

  void send_direct(const SocketAddr& to, std::span<const std::uint8_t> data) override;
  void send_relay(const EndpointId& to, std::span<const std::uint8_t> data) override;
};

// The wire and the clock shared by the nodes. Sending only queues a packet; deliver() hands it to
// the addressee, and time moves in run_for() alone, so a test decides when anything arrives and
// can inspect the queue before that.
struct World {
  struct Packet {
    Node* from;
    std::optional<SocketAddr> to;  // nothing: over the relay to `key`
    EndpointId key;
    std::vector<std::uint8_t> data;
  };
  std::deque<Packet> queue;
  std::vector<Node*> nodes;
  // Starts 1000 hours after the clock's epoch, so a default-constructed time_point lies far in the
  // past.
  PunchClock::time_point now = PunchClock::time_point{} + 1000h;

  // The world keeps a pointer to `n` and the log callback a reference to it, so the node must stay
  // at its address for as long as the world runs.
  void add(Node& n, std::string_view address) {
    n.world = this;
    n.addr = at(address);
    n.punch = std::make_unique<Puncher>(n.keys.id, n.keys.secret, n,
                                        [&n](const std::string& l) { n.log.push_back(l); });
    n.punch->set_own_candidates({n.addr});
    nodes.push_back(&n);
  }

  void deliver() {
    // Handling a packet may queue answers, which this same loop delivers without time passing. The
    // bound ends the loop if two nodes keep answering each other.
    for (int i = 0; i < 10000 && !queue.empty(); ++i) {
      // Moved out and popped first, because on_datagram may append to the queue through the send
      // methods.
      Packet p = std::move(queue.front());
      queue.pop_front();
      for (Node* n : nodes) {
        // A direct packet is matched by address, a relayed one by key. If no node matches, the
        // packet simply vanishes.
        if (p.to ? n->addr != *p.to : n->keys.id != p.key) continue;
        // Only direct packets can be lost; the relay always delivers. The filter is checked on
        // arrival, so a ping that the receiver sent after this packet was queued still lets it in.
        if (p.to && (p.from->blocked || n->blocked || (n->filter && !n->sent_to.contains(p.from->addr))))
          break;
        std::optional<SocketAddr> from;
        std::optional<EndpointId> relayed_by;
        if (p.to) {
          from = p.from->addr;
        } else {
          relayed_by = p.from->keys.id;
        }
        // Exactly one of `from` and `relayed_by` is set, which is how the receiver tells the two
        // routes apart.
        n->punch->on_datagram(from, p.data, now, relayed_by);
      }
    }
  }

  // Moves time in steps of 100 ms, so 1 s gives ten ticks. Every node ticks before anything is
  // delivered, so pings sent by both sides in the same step cross each other. Packets queued
  // before the call go out in the first step.
  void run_for(PunchClock::duration d) {
    for (auto end = now + d; now < end;) {
      now += 100ms;
      for (Node* n : nodes) n->punch->tick(now);
      deliver();
    }
  }
};

void Node::send_direct(const SocketAddr& to, std::span<const std::uint8_t> data) {
  sent_to.insert(to);
  ++direct_sent;
  // The bytes are copied, since the span need not outlive this call while the packet waits in the
  // queue.
  world->queue.push_back({this, to, {}, {data.begin(), data.end()}});
}

void Node::send_relay(const EndpointId& to, std::span<const std::uint8_t> data) {
  ++relay_sent;
  world->queue.push_back({this, std::nullopt, to, {data.begin(), data.end()}});
}

bool logged(const Node& n, std::string_view what) {
  return std::any_of(n.log.begin(), n.log.end(),
                     [&](const std::string& l) { return l.find(what) != l.npos; });
}

TEST(Disco, SealedMessagesOpenOnlyForTheirPeerAndIntact) {
  Keys a, b, stranger;
  DiscoMessage pong{DiscoType::Pong, {1, 2, 3}, at("[2001:db8::9]:7"), {}};
  DiscoMessage call{DiscoType::CallMeMaybe, {9}, {}, {at("192.0.2.1:1"), at("[2001:db8::1]:65535")}};
  for (const auto& m : {DiscoMessage{}, pong, call}) {
    auto sealed = seal_disco(m, a.id, a.secret, b.id);
    // Sealing takes the sender's secret and the recipient's id. Opening takes only the recipient's
    // secret: the sender's id comes out of the datagram itself, hence the check of `from`.
    ASSERT_TRUE(is_disco(sealed));
    auto opened = open_disco(sealed, b.secret);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->from, a.id);
    EXPECT_EQ(opened->message, m);
  }

  auto good = seal_disco(pong, a.id, a.secret, b.id);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const BoxSecret* secret;
  };
  // Each case breaks one thing and must fail alone. The sender's key begins at byte 6, so
  // overwriting 32 bytes there claims another sender for an unchanged ciphertext. The first case
  // leaves the bytes alone and changes only the secret.
  const Case cases[] = {
      {"opened by another key", [](auto&) {}, &stranger.secret},
      {"a flipped ciphertext byte", [](auto& d) { d.back() ^= 1; }, &b.secret},
      {"another sender's key",
       [&](auto& d) { std::copy(stranger.id.begin(), stranger.id.end(), d.begin() + 6); }, &b.secret},
      {"truncated", [](auto& d) { d.resize(d.size() - 1); }, &b.secret},
      {"no magic", [](auto& d) { d[0] = 0x40; }, &b.secret},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that the damage does not add up.
    auto d = good;
    c.spoil(d);
    EXPECT_FALSE(open_disco(d, *c.secret)) << c.name;
  }
}

TEST(Punch, TheHostAnswersACallAndBothSidesGoDirectThroughItsFilter) {
  World w;
  Node joiner, host;
  w.add(joiner, "198.51.100.20:40001");
  w.add(host, "203.0.113.5:40002");
  host.filter = true;  // the joiner's first pings are dropped until the host has pinged out
  // Only the joiner is told of its peer. With its filter shut the host can learn of the joiner
  // only from the call over the relay; its own pings to the addresses in that call then open the
  // filter.
  joiner.punch->add_peer(host.keys.id, {host.addr}, w.now);
  w.deliver();
  w.run_for(1s);
  EXPECT_EQ(joiner.punch->direct(host.keys.id), host.addr);
  EXPECT_EQ(host.punch->direct(joiner.keys.id), joiner.addr);
  EXPECT_TRUE(logged(joiner, "direct path to"));
}

TEST(Punch, ABlockedPathStaysOnTheRelayWithBoundedCalls) {
  World w;
  Node joiner, host;
  w.add(joiner, "198.51.100.20:40001");
  w.add(host, "203.0.113.5:40002");
  // One blocked end is enough, since deliver() loses a direct packet if either end is blocked.
  // Calls still pass over the relay.
  host.blocked = true;
  joiner.punch->add_peer(host.keys.id, {host.addr}, w.now);
  // Thirty seconds take in the rounds at 0 s and 25 s and stop short of one at 50 s, hence the two
  // calls expected below.
  w.run_for(30s);
  EXPECT_FALSE(joiner.punch->direct(host.keys.id));
  EXPECT_FALSE(host.punch->direct(joiner.keys.id));
  // One call per round (at the start and after 25 s), never a call answering a call.
  EXPECT_EQ(joiner.relay_sent, 2);
  EXPECT_EQ(host.relay_sent, 2);
}

TEST(Punch, OnlyTheAnswerToOurPingFromItsAddressValidates) {
  World w;
  Node joiner, host, stranger;
  w.add(joiner, "198.51.100.20:40001");
  w.add(host, "203.0.113.5:40002");
  w.add(stranger, "203.0.113.66:40003");
  joiner.punch->add_peer(host.keys.id, {host.addr}, w.now);
  // Take the ping off the wire and answer it by hand.
  TxId txid{};
  // The packets are still queued because deliver() has not run. Relayed ones are skipped, and the
  // host's secret opens the rest to reveal the transaction id, which an answer must repeat.
  for (const auto& p : w.queue) {
    if (auto o = p.to ? open_disco(p.data, host.keys.secret) : std::nullopt)
      if (o->message.type == DiscoType::Ping) txid = o->message.txid;
  }
  // Keeps the real host out of it: no answer reaches the joiner but those made here.
  w.queue.clear();
  auto pong = [&](const Keys& by, TxId id) {
    return seal_disco({DiscoType::Pong, id, joiner.addr, {}}, by.id, by.secret, joiner.keys.id);
  };
  // Differs from the pending id in a single bit.
  TxId other = txid;
  other[0] ^= 1;
  struct Case {
    const char* name;
    std::optional<SocketAddr> from;
    std::vector<std::uint8_t> data;
  };
  const Case forged[] = {
      {"from another address", stranger.addr, pong(host.keys, txid)},
      {"another transaction", host.addr, pong(host.keys, other)},
      {"sealed by another key", host.addr, pong(stranger.keys, txid)},
      {"over the relay", std::nullopt, pong(host.keys, txid)},
  };
  for (const auto& c : forged) {
    // The result is true even for an answer that proves nothing, so it must not be read as
    // success; direct() is what tells.
    EXPECT_TRUE(joiner.punch->on_datagram(c.from, c.data, w.now)) << c.name;
    EXPECT_FALSE(joiner.punch->direct(host.keys.id)) << c.name;
  }
  // Uses the same transaction id as the forged answers, so this also shows that a rejected answer
  // does not use up the pending ping.
  joiner.punch->on_datagram(host.addr, pong(host.keys, txid), w.now);
  EXPECT_EQ(joiner.punch->direct(host.keys.id), host.addr);
  // Replayed, it is no longer pending; the path stays as it is.
  joiner.punch->on_datagram(host.addr, pong(host.keys, txid), w.now);
  EXPECT_EQ(joiner.punch->direct(host.keys.id), host.addr);
}

TEST(Punch, FallsBackWhenPongsStopAndReturnsWhenTheyResume) {
  World w;
  Node joiner, host;
  w.add(joiner, "198.51.100.20:40001");
  w.add(host, "203.0.113.5:40002");
  joiner.punch->add_peer(host.keys.id, {host.addr}, w.now);
  w.run_for(1s);
  ASSERT_EQ(joiner.punch->direct(host.keys.id), host.addr);

  // While direct, each side pings the chosen address once per kReprobeDirect and
  // answers the other's pings: two pings and two pongs each in 10 s.
  int before = joiner.direct_sent;
  w.run_for(10s);
  EXPECT_EQ(joiner.direct_sent - before, 4);

  host.blocked = true;
  // Trust runs on from the last pong received before the block, so waiting kDirectTrust and a
  // second more is sure to outlast it.
  w.run_for(kDirectTrust + 1s);
  EXPECT_FALSE(joiner.punch->direct(host.keys.id));
  EXPECT_TRUE(logged(joiner, "using the relay"));

  host.blocked = false;
  // Long enough for the next round of probes made while on the relay to come due, with three
  // seconds for it to finish.
  w.run_for(kReprobeRelay + 3s);
  EXPECT_EQ(joiner.punch->direct(host.keys.id), host.addr);
  EXPECT_EQ(host.punch->direct(joiner.keys.id), joiner.addr);
}

TEST(Punch, CallsFromStrangersAreTakenOnlyOverTheRelayAndExpire) {
  World w;
  Node host;
  w.add(host, "203.0.113.5:40002");
  Keys stranger, other;
  std::vector<SocketAddr> targets;
  for (int i = 1; i <= 16; ++i) targets.push_back(at("192.0.2." + std::to_string(i) + ":9"));
  auto call =
      seal_disco({DiscoType::CallMeMaybe, {}, {}, targets}, stranger.id, stranger.secret, host.keys.id);
  struct Case {
    const char* name;
    std::optional<SocketAddr> from;
    std::optional<EndpointId> relayed_by;
  };
  const Case ignored[] = {
      {"straight over UDP", at("198.51.100.7:1"), std::nullopt},
      {"over the relay from another key", std::nullopt, other.id},
  };
  // These run before the accepted call because they share its host: the same bytes arrive by a
  // wrong route, and the counter of direct datagrams must still be zero.
  for (const auto& c : ignored) {
    host.punch->on_datagram(c.from, call, w.now, c.relayed_by);
    EXPECT_FALSE(host.punch->has_peer(stranger.id)) << c.name;
    EXPECT_EQ(host.direct_sent, 0) << c.name;
  }
  // Over the relay from its own key: probed for a while, then forgotten.
  host.punch->on_datagram(std::nullopt, call, w.now, stranger.id);
  EXPECT_TRUE(host.punch->has_peer(stranger.id));
  // No tick has run since the call, so the first pings leave from within on_datagram.
  EXPECT_GT(host.direct_sent, 0);
  w.run_for(kPunchTimings.stranger_life + 1s);
  EXPECT_FALSE(host.punch->has_peer(stranger.id));
  int sent = host.direct_sent;
  // Two full probe periods without one more datagram show that the targets went with the peer.
  w.run_for(kReprobeRelay * 2);
  EXPECT_EQ(host.direct_sent, sent);
}

TEST(Punch, StrangersNeverCrowdOutAPeerOfAConnection) {
  World w;
  Node joiner, host;
  w.add(joiner, "198.51.100.20:40001");
  w.add(host, "203.0.113.5:40002");
  // Each call has a fresh key and comes over the relay under that key, so it passes the same
  // checks as a genuine stranger's. The clock stands still meanwhile, so none of these peers can
  // expire before the joiner is added.
  for (int i = 0; i < 300; ++i) {
    Keys k;
    auto call =
        seal_disco({DiscoType::CallMeMaybe, {}, {}, {at("192.0.2.1:9")}}, k.id, k.secret, host.keys.id);
    host.punch->on_datagram(std::nullopt, call, w.now, k.id);
  }
  w.queue.clear();
  // The joiner dials; the host adds it once the joiner's first packet arrives.
  joiner.punch->add_peer(host.keys.id, {host.addr}, w.now);
  // Added without any address: the host has to learn the joiner's from what the joiner sends.
  host.punch->add_peer(joiner.keys.id, {}, w.now);
  w.run_for(1s);
  EXPECT_EQ(host.punch->direct(joiner.keys.id), joiner.addr);
  EXPECT_EQ(joiner.punch->direct(host.keys.id), host.addr);
}

}  // namespace
}  // namespace hfm::p2pnet
