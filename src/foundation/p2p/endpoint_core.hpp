#pragma once
// The endpoint's inner state. Everything here is guarded by EndpointCore::mu; every
// ngtcp2 call is made with it held. Internal to the endpoint layer.
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/p2p/endpoint.hpp"
#include "foundation/p2p/portmap.hpp"
#include "foundation/p2p/punch.hpp"
#include "foundation/p2p/tls.hpp"

namespace hfm::p2pnet {

// Bytes a stream keeps unacknowledged before write_all waits (the send side's share of
// back-pressure; the receive side's is the flow-control window). Chunks are allocated as
// data is written and freed as it is acknowledged: an idle stream holds none.
inline constexpr std::size_t kSendBuffer = 4 * 1024 * 1024;
inline constexpr std::size_t kChunk = 16 * 1024;

struct SendChunk {
  std::unique_ptr<std::uint8_t[]> data{new std::uint8_t[kChunk]};
  std::size_t len = 0;
};

struct StreamCore : std::enable_shared_from_this<StreamCore> {
  std::shared_ptr<ConnCore> conn;
  // The stream's own waiters (its reader and its writer), woken only when it changed.
  std::condition_variable cv;
  bool wake_pending = false;
  std::int64_t id = -1;
  // Receive half: bytes not yet read, from rpos on.
  std::string rbuf;
  std::size_t rpos = 0;
  bool rfin = false;      // the peer finished and everything has arrived
  bool rfailed = false;   // reset by the peer, or the connection ended first
  bool rstopped = false;  // we stopped reading
  // Send half: chunks kept until acknowledged; offsets count from the stream's start.
  std::deque<SendChunk> chunks;
  std::uint64_t base = 0;  // offset of chunks.front()'s first byte
  std::uint64_t acked = 0, sent = 0, end = 0;
  bool fin_wanted = false, fin_sent = false;
  bool wfailed = false;  // the peer stopped reading, or the connection ended
  bool closed = false;
  bool abandoned = false;  // our side gave up: reads and writes fail at once
};

struct RelayLink;

// One way to a peer: a direct UDP address, or a relay link and the peer's key there.
struct Route {
  sockaddr_storage addr{};
  std::shared_ptr<RelayLink> link;
  EndpointId key{};

  bool same(const Route& other) const;
};

// A connection to one relay server, kept up (and re-made after a loss) by its own
// thread until the endpoint closes.
struct RelayLink {
  EndpointCore* ep = nullptr;
  std::string url;  // normalised
  std::string host;
  std::uint16_t port = 443;
  std::mutex mu;  // guards the fields below, never held with the endpoint's lock
  std::condition_variable cv;
  bool connected = false;
  bool stop = false;
  std::string observed;         // our address as the relay saw it
  std::deque<std::string> out;  // Send frames waiting for the writer
  std::size_t out_bytes = 0;
  std::shared_ptr<void> tls;  // the current attempt: its socket, cut by shut_down()
  std::thread thread;

  // Queues a datagram for `to`; dropped when the queue is full or the link is down.
  void send(const EndpointId& to, const std::uint8_t* data, std::size_t len);
  void run();
  void shut_down();
};

// Datagrams made under the endpoint's lock and sent after it is released: a run of seg-byte
// packets (the last may be shorter) for one route.
struct OutPacket {
  Route route;
  std::vector<std::uint8_t> bytes;
  std::size_t seg = 0;
};

struct ConnCore {
  std::shared_ptr<EndpointCore> ep;
  ngtcp2_crypto_conn_ref ref{};
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  bool server = false;
  EndpointId peer{};  // the key a client pins; unknown (zero) on the server side
  // Where datagrams go: a server answers the address it heard from; a client sends to
  // every candidate until one answers, then to that one.
  std::vector<Route> routes;
  int chosen = -1;
  Route reply;  // server side: where the peer was last heard from
  // The peer's key as its relay datagrams name it (server side; a client's is `peer`):
  // the puncher's choice of route applies once it is known.
  std::optional<EndpointId> route_key;
  Route punched;  // the puncher's direct route, as last chosen
  // The peer's address as QUIC sees it: fixed for the connection's life, whatever
  // route its datagrams take, so QUIC sees loss but never a migration.
  sockaddr_storage path_remote{};
  socklen_t path_remote_len = 0;
  // The largest datagram this connection sends: kLargePacket when a route carries no path
  // MTU (a server: the first one heard; a client: any relay, or loopback only), else the
  // Ethernet-sized default.
  std::size_t max_packet = 0;
  bool handshake_done = false;
  bool closed = false;
  std::optional<CloseInfo> close_info;
  // The TLS alert that ended the handshake, sent or received.
  std::optional<std::uint8_t> tls_alert;
  std::map<std::int64_t, std::shared_ptr<StreamCore>> streams;
  std::deque<std::shared_ptr<StreamCore>> incoming;
  std::vector<std::string> cids;
  int handles = 0;  // Connection objects; the last one closes the connection

  ~ConnCore();
};

struct EndpointCore : std::enable_shared_from_this<EndpointCore> {
  std::mutex mu;
  // Waiters on connection-level events (accept, handshake, stream limits, relays online).
  std::condition_variable cv;
  bool changed = false;  // a connection-level event happened since cv was last notified
  std::vector<std::shared_ptr<StreamCore>> to_wake;  // streams whose waiters are due a wake-up
  // When the endpoint's thread will next look at its timers; 0 while a wake-up is pending.
  std::uint64_t next_wake = 0;
  int fd = -1;
  int wake_fd = -1;
  std::unique_ptr<Identity> identity;
  EndpointOptions options;
  sockaddr_storage local{};
  socklen_t local_len = 0;
  std::uint16_t port = 0;
  std::unordered_map<std::string, std::shared_ptr<ConnCore>> by_cid;
  std::set<std::shared_ptr<ConnCore>> conns;
  std::deque<std::shared_ptr<ConnCore>> accept_queue;
  std::vector<std::shared_ptr<RelayLink>> links;  // the configured relays first
  // Route choice beneath QUIC (endpoint_routes.cpp): probes, candidates, port mapping.
  std::unique_ptr<DatagramLayer> punch_net;
  std::unique_ptr<Puncher> puncher;
  std::map<EndpointId, std::shared_ptr<RelayLink>> peer_links;  // where each peer was heard last
  std::uint64_t candidates_at = 0;                              // when own candidates were last set
  std::optional<SocketAddr> mapped;                             // the router's port mapping
  std::unique_ptr<PortMapper> mapper;
  std::thread mapping;  // asks the router; one request at a time
  bool mapping_busy = false;
  std::uint64_t mapping_renew = 0;  // when the mapping is asked for again; 0: never
  bool accepting = true;
  bool stopped = false;
  std::thread thread;
  // Sends wait in outq while the lock holder defers them (defer_io) or another thread is
  // sending the queue (draining): one thread sends at a time, in the order packets were made.
  std::deque<OutPacket> outq;
  std::vector<std::vector<std::uint8_t>> spare;  // buffers of sent packets, for reuse
  bool defer_io = false;
  bool draining = false;

  ~EndpointCore();

  void run();
  void wake();
  // Everything below runs with mu held.
  // Marks a stream's waiters as due; they are woken by notify().
  void touch(StreamCore& s);
  // Wakes the waiters of every touched stream, and cv's waiters after a connection-level event.
  void notify();
  // Wakes the endpoint's thread only when c's next timer is earlier than the one it sleeps
  // towards, then notifies: what a blocking call does after changing c.
  void settle(ConnCore& c);
  // settle() for every connection: after datagrams that came in off the endpoint's thread.
  void settle_all();
  void on_datagram(const Route& from, const std::uint8_t* data, std::size_t len);
  // Route hooks (endpoint_routes.cpp). Sets up the puncher; the port mapping when asked.
  void start_routes();
  void start_mapping();
  // Takes a probe: true when the datagram was one.
  bool route_probe(const Route& from, const std::uint8_t* data, std::size_t len);
  // False when a client does not know its peer at `from`: the datagram is not read.
  bool route_known(const ConnCore& c, const Route& from) const;
  // Notes where a connection's peer was heard from, after a datagram from there decrypted.
  void route_heard(ConnCore& c, const Route& from);
  void route_connect(ConnCore& c, const EndpointAddr& addr);
  void route_forget(const ConnCore& c);
  // When the puncher next has work (ns), and that work.
  std::uint64_t route_due() const;
  void route_tick();
  // The route the next packet of c takes; nothing: every route (a client before any answer).
  const Route* route_for(ConnCore& c);
  // The direct addresses this endpoint offers: interfaces, relay-observed, mapped.
  std::vector<SocketAddr> own_candidates();
  void stop_routes();
  void accept_initial(const Route& from, const std::uint8_t* data, std::size_t len);
  void read_packet(const std::shared_ptr<ConnCore>& c, const Route& from, const std::uint8_t* data,
                   std::size_t len);
  void send_on(const Route& r, const std::uint8_t* data, std::size_t len);
  // One datagram out on r at once, whatever is deferred.
  void send_now(const Route& r, const std::uint8_t* data, std::size_t len);
  // Queues a run of packets for r when sends are deferred; false when they go out now.
  bool send_later(const Route& r, const std::uint8_t* data, std::size_t len, std::size_t seg);
  // Sends the queued packets with the lock released (lock holds mu), then ends deferring.
  // The kernel's work for a send (on loopback, the receiver's too) then runs while other
  // threads make and take packets.
  void drain(std::unique_lock<std::mutex>& lock);
  // One send call for a run of equal-sized packets to a direct address (UDP_SEGMENT);
  // false when the kernel cannot segment.
  bool send_segments(const sockaddr_storage& to, const std::uint8_t* data, std::size_t len, std::size_t seg);
  // The link to `url`, made (and started) when there is none yet.
  std::shared_ptr<RelayLink> link_for(const std::string& url);
  void flush(ConnCore& c);
  void send_packet(ConnCore& c, const std::uint8_t* data, std::size_t len);
  // The largest packet c's current route takes.
  std::size_t packet_room(ConnCore& c);
  // Sends len bytes of packets of seg bytes each (the last may be shorter) on c's route.
  void send_batch(ConnCore& c, const std::uint8_t* data, std::size_t len, std::size_t seg);
  void close_conn(ConnCore& c, std::uint64_t code, std::string_view reason, bool app);
  void mark_closed(ConnCore& c);
  void register_cid(ConnCore& c, const std::uint8_t* data, std::size_t len);
  // `limit`: how long the caller waits for the handshake.
  Result<std::shared_ptr<ConnCore>> new_client(const EndpointAddr& addr, std::string_view alpn, Millis limit);
};

std::uint64_t now_ns();
socklen_t len_of(const sockaddr_storage& a);
sockaddr_storage to_sockaddr(const SocketAddr& a);
// Nothing for a family other than IPv4 and IPv6.
std::optional<SocketAddr> socket_addr_of(const sockaddr_storage& ss);
// The configured bind address with `port`.
std::optional<SocketAddr> bind_addr(const EndpointOptions& o, std::uint16_t port);

}  // namespace hfm::p2pnet
