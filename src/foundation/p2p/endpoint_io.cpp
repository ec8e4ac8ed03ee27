// The endpoint's thread and its ngtcp2 side: datagrams in and out, connection set-up,
// the callbacks and timers.
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "foundation/p2p/endpoint_core.hpp"

namespace hfm::p2pnet {

namespace {

constexpr std::size_t kScidLen = 16;
// Datagrams on a path with an MTU: ngtcp2 starts at 1200 bytes and probes up to this.
constexpr std::size_t kMaxPacket = 1452;
// Datagrams on a route without one: a relay carries them in a TCP stream, and loopback's
// MTU is 64 KiB. Each packet costs ngtcp2, the AEAD set-up, the kernel and the relay about
// the same whatever its size, so larger packets carry the same bytes at a fraction of it.
constexpr std::size_t kLargePacket = 65000;
// What a connection made for large packets sends on a route with an MTU after all: every
// IPv6 path takes it, and path MTU discovery is off on such a connection.
constexpr std::size_t kSafePacket = 1232;
// The bytes of packets handed to the kernel in one segmented (GSO) send: the most an IPv4
// UDP datagram holds.
constexpr std::size_t kSendBatchBytes = 65507;
// The largest datagram we let peers send: a received one fills at most one receive slot.
constexpr std::size_t kMaxRecvPayload = 65527;
// Datagrams taken per receive call, and the room for each: with receive offload (UDP_GRO)
// the kernel joins a run of one peer's equal-sized datagrams into one of up to 64 KiB.
constexpr unsigned kRecvBatch = 8;
constexpr std::size_t kRecvSlot = 65536;
constexpr std::size_t kMaxPendingAccepts = 64;
constexpr std::size_t kSpareBuffers = 4;
constexpr std::size_t kMaxRoutesPerFamily = 8;
// ngtcp2's handshake limits: a server's (its callers wait less), and how much longer than
// its caller's limit a client's runs.
constexpr Millis kServerHandshakeLimit{20000};
constexpr Millis kHandshakeGrace{5000};

ConnCore& core_of(void* user_data) { return *static_cast<ConnCore*>(user_data); }

StreamCore* stream_of(ConnCore& c, std::int64_t id, void* stream_user_data) {
  if (stream_user_data) return static_cast<StreamCore*>(stream_user_data);
  auto it = c.streams.find(id);
  return it == c.streams.end() ? nullptr : it->second.get();
}

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* ud) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  cid->datalen = cidlen;
  ConnCore& c = core_of(ud);
  c.ep->register_cid(c, cid->data, cid->datalen);
  return 0;
}

int remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
  ConnCore& c = core_of(ud);
  std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
  c.ep->by_cid.erase(key);
  std::erase(c.cids, key);
  return 0;
}

int handshake_completed_cb(ngtcp2_conn*, void* ud) {
  ConnCore& c = core_of(ud);
  c.handshake_done = true;
  c.ep->changed = true;
  return 0;
}

int extend_max_local_streams_cb(ngtcp2_conn*, std::uint64_t, void* ud) {
  core_of(ud).ep->changed = true;  // open_bi may be waiting for this
  return 0;
}

int stream_open_cb(ngtcp2_conn* conn, std::int64_t id, void* ud) {
  ConnCore& c = core_of(ud);
  if (!ngtcp2_is_bidi_stream(id)) return 0;
  auto s = std::make_shared<StreamCore>();
  s->id = id;
  // The stream's reference to its connection is set when it is handed out, so that
  // queued streams do not keep their connection alive in a cycle.
  ngtcp2_conn_set_stream_user_data(conn, id, s.get());
  c.streams[id] = s;
  c.incoming.push_back(s);
  c.ep->changed = true;
  return 0;
}

int recv_stream_data_cb(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                        const std::uint8_t* data, std::size_t len, void* ud, void* sud) {
  ConnCore& c = core_of(ud);
  StreamCore* s = stream_of(c, id, sud);
  if (!s || s->rstopped) {
    // Nobody reads this half: give the credit straight back.
    ngtcp2_conn_extend_max_stream_offset(conn, id, len);
    ngtcp2_conn_extend_max_offset(conn, len);
    return 0;
  }
  s->rbuf.append(reinterpret_cast<const char*>(data), len);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->rfin = true;
  c.ep->touch(*s);
  return 0;
}

int acked_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud, void* sud) {
  ConnCore& c = core_of(ud);
  StreamCore* s = stream_of(c, id, sud);
  if (!s) return 0;
  s->acked = std::max(s->acked, offset + len);
  c.ep->touch(*s);
  while (!s->chunks.empty() && s->base + s->chunks.front().len <= s->acked &&
         s->chunks.front().len == kChunk) {
    s->base += kChunk;
    s->chunks.pop_front();
  }
  return 0;
}

int stream_close_cb(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* ud, void* sud) {
  ConnCore& c = core_of(ud);
  if (StreamCore* s = stream_of(c, id, sud)) {
    s->closed = true;
    if (!s->rfin) s->rfailed = true;
    if (!s->fin_sent || s->acked < s->end) s->wfailed = true;
    s->chunks.clear();
    c.ep->touch(*s);
  }
  c.streams.erase(id);
  // Each stream the peer opened and that has ended makes room for one more.
  if (c.server && ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
  return 0;
}

int stream_reset_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* ud, void* sud) {
  ConnCore& c = core_of(ud);
  if (StreamCore* s = stream_of(c, id, sud)) {
    s->rfailed = true;
    c.ep->touch(*s);
  }
  return 0;
}

// Set by a packet protection that opened: only such a packet may move a peer's route.
thread_local bool t_decrypted = false;

int decrypt_cb(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
               const std::uint8_t* ciphertext, std::size_t ciphertextlen, const std::uint8_t* nonce,
               std::size_t noncelen, const std::uint8_t* aad, std::size_t aadlen) {
  int rv =
      ngtcp2_crypto_decrypt_cb(dest, aead, aead_ctx, ciphertext, ciphertextlen, nonce, noncelen, aad, aadlen);
  if (rv == 0) t_decrypted = true;
  return rv;
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnCore*>(ref->user_data)->conn; }

// The joiner's check of the host: the certificate's Ed25519 key must be the pinned one;
// TLS 1.3's CertificateVerify has already proven possession of its private half.
int verify_pinned(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  const ConnCore& c = *static_cast<ConnCore*>(ref->user_data);
  EndpointId got{};
  if (!peer_ed25519_key(session, got)) return GNUTLS_E_CERTIFICATE_ERROR;
  return CRYPTO_memcmp(got.data(), c.peer.data(), got.size()) == 0 ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

ngtcp2_callbacks callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
  cb.remove_connection_id = remove_cid_cb;
  cb.handshake_completed = handshake_completed_cb;
  cb.stream_open = stream_open_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.acked_stream_data_offset = acked_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.extend_max_local_streams_bidi = extend_max_local_streams_cb;
  return cb;
}

void base_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params, bool server,
                   std::size_t max_packet, Millis handshake_limit) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.max_tx_udp_payload_size = max_packet;
  if (max_packet > kMaxPacket) {
    // Packets as large as the buffer flush() offers for the route; ngtcp2 would otherwise
    // keep to what path MTU discovery found.
    settings.no_tx_udp_payload_size_shaping = 1;
    settings.no_pmtud = 1;
  }
  // Reno and Cubic both stop growing the window at ~2.9 times the delivery rate times the
  // minimum RTT, or times the initial window (twice max_tx_udp_payload_size) when that is
  // larger. On loopback the minimum (tens of microseconds) is far below the RTT under load
  // (thread hand-offs), so the initial window sets the cap: another reason for large packets.
  settings.cc_algo = NGTCP2_CC_ALGO_RENO;
  settings.handshake_timeout = static_cast<std::uint64_t>(handshake_limit.count()) * NGTCP2_MILLISECONDS;
  // Windows grow with the reader's pace up to these bounds, never beyond. A window below
  // the rate times the round trip under load (a millisecond or more on a busy machine)
  // caps the rate; memory is spent only as unread bytes arrive.
  settings.max_stream_window = 8 * 1024 * 1024;
  settings.max_window = 16 * 1024 * 1024;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 1024 * 1024;
  params.initial_max_stream_data_bidi_remote = 1024 * 1024;
  params.initial_max_data = 4 * 1024 * 1024;
  // Only joiners open streams; the host grants more as streams end.
  params.initial_max_streams_bidi = server ? 64 : 0;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = 30 * NGTCP2_SECONDS;
  params.max_udp_payload_size = kMaxRecvPayload;
  params.active_connection_id_limit = 4;
}

// A stable address in 100::/64 (discard-only) for a peer key: what QUIC sees.
sockaddr_storage synthetic_addr(const EndpointId& key) {
  sockaddr_storage ss{};
  auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
  s6->sin6_family = AF_INET6;
  s6->sin6_addr.s6_addr[0] = 0x01;
  std::memcpy(&s6->sin6_addr.s6_addr[8], key.data(), 8);
  s6->sin6_port = static_cast<in_port_t>(key[8] | key[9] << 8);
  return ss;
}

bool is_loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family != AF_INET6) return false;
  const in6_addr& ip = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&ip)) return true;
  return IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127;
}

// Whether a route carries datagrams of any size up to kLargePacket.
bool takes_large(const Route& r) { return r.link || is_loopback(r.addr); }

}  // namespace

bool Route::same(const Route& other) const {
  if (link || other.link) return link == other.link && key == other.key;
  return len_of(addr) == len_of(other.addr) && std::memcmp(&addr, &other.addr, len_of(addr)) == 0;
}

socklen_t len_of(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

sockaddr_storage to_sockaddr(const SocketAddr& a) {
  sockaddr_storage ss{};
  if (a.v6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    std::memcpy(&s6->sin6_addr, a.ip.data(), 16);
    s6->sin6_port = htons(a.port);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    std::memcpy(&s4->sin_addr, a.ip.data(), 4);
    s4->sin_port = htons(a.port);
  }
  return ss;
}

std::optional<SocketAddr> socket_addr_of(const sockaddr_storage& ss) {
  SocketAddr a;
  if (ss.ss_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
    std::memcpy(a.ip.data(), &s4->sin_addr, 4);
    a.port = ntohs(s4->sin_port);
    return a;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    a.v6 = true;
    std::memcpy(a.ip.data(), &s6->sin6_addr, 16);
    a.port = ntohs(s6->sin6_port);
    return a;
  }
  return std::nullopt;
}

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * NGTCP2_SECONDS + static_cast<std::uint64_t>(ts.tv_nsec);
}

ConnCore::~ConnCore() {
  if (conn) ngtcp2_conn_del(conn);
  if (tls) gnutls_deinit(tls);
}

EndpointCore::~EndpointCore() {
  if (fd >= 0) ::close(fd);
  if (wake_fd >= 0) ::close(wake_fd);
}

void EndpointCore::wake() {
  next_wake = 0;
  std::uint64_t one = 1;
  (void)!::write(wake_fd, &one, sizeof one);
}

void EndpointCore::touch(StreamCore& s) {
  if (s.wake_pending) return;
  s.wake_pending = true;
  to_wake.push_back(s.shared_from_this());
}

void EndpointCore::notify() {
  if (defer_io) return;  // drain() wakes them, with the lock released
  for (const auto& s : to_wake) {
    s->wake_pending = false;
    s->cv.notify_all();
  }
  to_wake.clear();
  if (changed) {
    changed = false;
    cv.notify_all();
  }
}

void EndpointCore::settle_all() {
  for (const auto& c : conns) {
    if (next_wake == 0) break;
    if (!c->closed && ngtcp2_conn_get_expiry(c->conn) < next_wake) wake();
  }
  notify();
}

void EndpointCore::settle(ConnCore& c) {
  // Each eventfd write costs the endpoint's thread a pass under the lock: only when the
  // timer it sleeps towards is too late (a first packet in flight arms loss detection).
  if (!c.closed && next_wake != 0 && ngtcp2_conn_get_expiry(c.conn) < next_wake) wake();
  notify();
}

void EndpointCore::register_cid(ConnCore& c, const std::uint8_t* data, std::size_t len) {
  std::string key(reinterpret_cast<const char*>(data), len);
  for (const auto& conn : conns) {
    if (conn.get() == &c) {
      by_cid[key] = conn;
      c.cids.push_back(key);
      return;
    }
  }
}

void EndpointCore::run() {
  // Datagrams are received in batches without the lock, so that the tunnel threads can
  // copy and send while the kernel hands over the next batch.
  // Left uninitialised: an idle endpoint touches only the pages its few datagrams fill.
  std::unique_ptr<std::uint8_t[]> bufs(new std::uint8_t[kRecvBatch * kRecvSlot]);
  mmsghdr msgs[kRecvBatch];
  iovec iovs[kRecvBatch];
  sockaddr_storage froms[kRecvBatch];
  struct alignas(cmsghdr) Control {
    char bytes[CMSG_SPACE(sizeof(int))];
  };
  Control controls[kRecvBatch];
  int one = 1;
  (void)::setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one);
  std::unique_lock lock(mu);
  while (!stopped) {
    std::uint64_t now = now_ns();
    std::uint64_t next = now + 100 * NGTCP2_MILLISECONDS;
    for (const auto& c : conns) {
      if (!c->closed) next = std::min<std::uint64_t>(next, ngtcp2_conn_get_expiry(c->conn));
    }
    next = std::min(next, route_due());
    // Nanosecond waits: ngtcp2 paces packets microseconds apart, and a millisecond poll
    // would hold every paced packet back by up to a millisecond.
    std::uint64_t wait = next <= now ? 0 : next - now;
    timespec ts{static_cast<time_t>(wait / NGTCP2_SECONDS), static_cast<long>(wait % NGTCP2_SECONDS)};
    next_wake = next;
    lock.unlock();
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    ::ppoll(fds, 2, &ts, nullptr);
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      (void)!::read(wake_fd, &v, sizeof v);
    }
    for (unsigned i = 0; i < kRecvBatch; ++i) {
      iovs[i] = {bufs.get() + i * kRecvSlot, kRecvSlot};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &froms[i];
      msgs[i].msg_hdr.msg_namelen = sizeof froms[i];
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_control = controls[i].bytes;
      msgs[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
    }
    int got = ::recvmmsg(fd, msgs, kRecvBatch, MSG_DONTWAIT, nullptr);
    lock.lock();
    defer_io = true;
    int received = std::max(got, 0);
    for (int i = 0; i < received && !stopped; ++i) {
      if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
      std::size_t len = msgs[i].msg_len, seg = len;
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msgs[i].msg_hdr); cm; cm = CMSG_NXTHDR(&msgs[i].msg_hdr, cm)) {
        if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
          int size = 0;
          std::memcpy(&size, CMSG_DATA(cm), sizeof size);
          if (size > 0) seg = static_cast<std::size_t>(size);
        }
      }
      Route route;
      route.addr = froms[i];
      const std::uint8_t* p = bufs.get() + static_cast<std::size_t>(i) * kRecvSlot;
      for (std::size_t off = 0; off < len && !stopped; off += seg) {
        on_datagram(route, p + off, std::min(seg, len - off));
      }
    }
    route_tick();
    now = now_ns();
    std::vector<std::shared_ptr<ConnCore>> done;
    for (const auto& c : conns) {
      if (!c->closed && ngtcp2_conn_get_expiry(c->conn) <= now) {
        int rv = ngtcp2_conn_handle_expiry(c->conn, now);
        if (rv != 0) {
          // Idle time-out or handshake time-out: the connection is gone without a word.
          mark_closed(*c);
        }
      }
      if (!c->closed) flush(*c);
      if (c->closed) done.push_back(c);
    }
    for (const auto& c : done) {
      route_forget(*c);
      for (const auto& key : c->cids) by_cid.erase(key);
      c->cids.clear();
      conns.erase(c);
    }
    // A pass on a timer alone also wakes every connection-level waiter, as a safety net.
    if (received == 0) changed = true;
    notify();
    drain(lock);
  }
}

void EndpointCore::on_datagram(const Route& from, const std::uint8_t* data, std::size_t len) {
  if (route_probe(from, data, len)) return;
  ngtcp2_version_cid vc{};
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kScidLen);
  if (rv != 0) return;
  auto it = by_cid.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
  if (it != by_cid.end()) {
    auto c = it->second;
    read_packet(c, from, data, len);
    return;
  }
  accept_initial(from, data, len);
}

void EndpointCore::accept_initial(const Route& from, const std::uint8_t* data, std::size_t len) {
  if (options.alpns.empty() || !accepting || accept_queue.size() >= kMaxPendingAccepts) return;
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  auto c = std::make_shared<ConnCore>();
  c->ep = shared_from_this();
  c->server = true;
  c->ref.get_conn = get_conn;
  c->ref.user_data = c.get();
  c->reply = from;
  c->path_remote = from.link ? synthetic_addr(from.key) : from.addr;
  c->path_remote_len = len_of(c->path_remote);
  ngtcp2_cid scid{};
  scid.datalen = kScidLen;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  c->max_packet = takes_large(from) ? kLargePacket : kMaxPacket;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  base_settings(settings, params, true, c->max_packet, kServerHandshakeLimit);
  params.original_dcid = hd.dcid;
  auto cb = callbacks(true);
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), local_len},
                   {reinterpret_cast<sockaddr*>(&c->path_remote), c->path_remote_len},
                   nullptr};
  if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr,
                             c.get()) != 0) {
    return;
  }
  auto tls = identity->server_session(options.alpns, &c->ref);
  if (!tls.ok()) return;
  c->tls = tls.value();
  ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
  conns.insert(c);
  register_cid(*c, scid.data, scid.datalen);
  register_cid(*c, hd.dcid.data, hd.dcid.datalen);
  accept_queue.push_back(c);
  changed = true;
  read_packet(c, from, data, len);
}

void EndpointCore::read_packet(const std::shared_ptr<ConnCore>& c, const Route& from,
                               const std::uint8_t* data, std::size_t len) {
  if (c->closed) return;
  if (!route_known(*c, from)) return;  // not from an address this peer is known by
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), local_len},
                   {reinterpret_cast<sockaddr*>(&c->path_remote), c->path_remote_len},
                   nullptr};
  ngtcp2_pkt_info pi{};
  t_decrypted = false;
  int rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, now_ns());
  // Anyone can send a datagram with a connection's ID from any address; only one whose
  // protection opened came from the peer.
  if (t_decrypted) route_heard(*c, from);
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error ccerr{};
    ngtcp2_conn_get_connection_close_error(c->conn, &ccerr);
    if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
      c->close_info = CloseInfo{
          ccerr.error_code, std::string(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen), true};
    } else if (ccerr.error_code > NGTCP2_CRYPTO_ERROR && ccerr.error_code <= (NGTCP2_CRYPTO_ERROR | 0xff)) {
      c->tls_alert = static_cast<std::uint8_t>(ccerr.error_code & 0xff);
    }
    mark_closed(*c);
    return;
  }
  if (rv != 0) {
    close_conn(*c, static_cast<std::uint64_t>(rv), "", false);
    return;
  }
  // The endpoint's thread flushes every connection once after each batch it received, so
  // that one acknowledgement covers the batch; a relay's datagram arrives one at a time.
  if (from.link) flush(*c);
}

bool EndpointCore::send_later(const Route& r, const std::uint8_t* data, std::size_t len, std::size_t seg) {
  if (!defer_io && !draining) return false;
  OutPacket p;
  p.route = r;
  if (!spare.empty()) {
    p.bytes = std::move(spare.back());
    spare.pop_back();
  }
  p.bytes.assign(data, data + len);
  p.seg = seg;
  outq.push_back(std::move(p));
  return true;
}

void EndpointCore::drain(std::unique_lock<std::mutex>& lock) {
  defer_io = false;
  if (draining) {
    notify();
    return;  // the thread sending the queue takes these packets as well
  }
  draining = true;
  // Waiters woken with the lock held would at once wait for it again.
  std::vector<std::shared_ptr<StreamCore>> streams;
  streams.swap(to_wake);
  for (const auto& s : streams) s->wake_pending = false;
  bool conn_event = std::exchange(changed, false);
  while (!outq.empty() || !streams.empty() || conn_event) {
    std::deque<OutPacket> q;
    q.swap(outq);
    lock.unlock();
    for (const auto& s : streams) s->cv.notify_all();
    if (conn_event) cv.notify_all();
    conn_event = false;
    for (const auto& p : q) {
      const std::uint8_t* data = p.bytes.data();
      std::size_t len = p.bytes.size();
      if (!p.route.link && len > p.seg && send_segments(p.route.addr, data, len, p.seg)) continue;
      for (std::size_t off = 0; off < len; off += p.seg)
        send_now(p.route, data + off, std::min(p.seg, len - off));
    }
    lock.lock();
    streams.clear();  // under the lock: the last reference may end a stream and its connection
    for (auto& p : q) {
      if (spare.size() == kSpareBuffers) break;
      spare.push_back(std::move(p.bytes));
    }
  }
  draining = false;
}

void EndpointCore::send_on(const Route& r, const std::uint8_t* data, std::size_t len) {
  if (!send_later(r, data, len, len)) send_now(r, data, len);
}

void EndpointCore::send_now(const Route& r, const std::uint8_t* data, std::size_t len) {
  if (r.link) {
    r.link->send(r.key, data, len);
  } else {
    (void)::sendto(fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&r.addr), len_of(r.addr));
  }
}

void EndpointCore::send_packet(ConnCore& c, const std::uint8_t* data, std::size_t len) {
  if (const Route* r = route_for(c)) {
    send_on(*r, data, len);
  } else {
    for (const auto& r : c.routes) send_on(r, data, len);
  }
}

std::size_t EndpointCore::packet_room(ConnCore& c) {
  if (c.max_packet <= kMaxPacket) return kMaxPacket;  // ngtcp2 keeps to the path's MTU
  // ngtcp2 pads handshake datagrams to the whole buffer it is given.
  if (!c.handshake_done) return kMaxPacket;
  // The size follows the route the packets take now, a punched path included.
  if (const Route* r = route_for(c)) return takes_large(*r) ? c.max_packet : kSafePacket;
  return std::all_of(c.routes.begin(), c.routes.end(), takes_large) ? c.max_packet : kSafePacket;
}

void EndpointCore::send_batch(ConnCore& c, const std::uint8_t* data, std::size_t len, std::size_t seg) {
  const Route* direct = route_for(c);
  if (direct && direct->link) direct = nullptr;
  if (direct && len > seg) {
    // One send call for the whole run of equal-sized packets (the last may be shorter).
    if (send_later(*direct, data, len, seg) || send_segments(direct->addr, data, len, seg)) return;
    // No segmentation offload here: one datagram at a time.
  }
  for (std::size_t off = 0; off < len; off += seg) send_packet(c, data + off, std::min(seg, len - off));
}

bool EndpointCore::send_segments(const sockaddr_storage& to, const std::uint8_t* data, std::size_t len,
                                 std::size_t seg) {
  iovec iov{const_cast<std::uint8_t*>(data), len};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_storage*>(&to);
  msg.msg_namelen = len_of(to);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  auto size = static_cast<std::uint16_t>(seg);
  std::memcpy(CMSG_DATA(cm), &size, sizeof size);
  return ::sendmsg(fd, &msg, MSG_DONTWAIT) >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

void EndpointCore::flush(ConnCore& c) {
  if (c.closed) return;
  // Packets are written side by side and sent as one batch while they keep one size.
  std::uint8_t batch[kSendBatchBytes];
  const std::size_t room = packet_room(c);
  std::size_t used = 0, seg = 0;
  auto send_pending = [&] {
    if (used > 0) send_batch(c, batch, used, seg);
    used = 0;
    seg = 0;
  };
  std::set<std::int64_t> blocked;
  std::uint64_t ts = now_ns();
  for (int packets = 0; packets < 1024; ++packets) {
    if (used + room > sizeof batch) send_pending();
    std::uint8_t* buf = batch + used;
    StreamCore* s = nullptr;
    for (auto& [id, st] : c.streams) {
      if (blocked.count(id) || st->wfailed) continue;
      if (st->sent < st->end || (st->fin_wanted && !st->fin_sent)) {
        s = st.get();
        break;
      }
    }
    ngtcp2_vec vec[4];
    std::size_t nvec = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::int64_t sid = -1;
    if (s) {
      sid = s->id;
      std::uint64_t off = s->base;
      for (auto& ch : s->chunks) {
        if (nvec == 4) break;
        std::uint64_t ch_end = off + ch.len;
        if (s->sent < ch_end) {
          std::uint64_t from = std::max(off, s->sent);
          vec[nvec].base = ch.data.get() + (from - off);
          vec[nvec].len = static_cast<std::size_t>(ch_end - from);
          ++nvec;
        }
        off = ch_end;
      }
      if (s->fin_wanted && nvec < 4) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize accepted = -1;
    ngtcp2_ssize n =
        ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, buf, room, &accepted, flags, sid, vec, nvec, ts);
    if (s && accepted >= 0) {
      s->sent += static_cast<std::uint64_t>(accepted);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->end) s->fin_sent = true;
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        blocked.insert(sid);
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR) {
        // The peer stopped reading (ngtcp2 has reset our half): the writer learns it now.
        if (s) {
          s->wfailed = true;
          touch(*s);
        }
        continue;
      }
      send_pending();
      close_conn(c, static_cast<std::uint64_t>(n), "", false);
      return;
    }
    if (n == 0) {
      if (s && accepted <= 0 && !(flags & NGTCP2_WRITE_STREAM_FLAG_FIN && s->fin_sent)) {
        // Congestion or connection-level flow control: nothing more this round.
        send_pending();
        return;
      }
      if (!s) {
        send_pending();
        return;
      }
      continue;
    }
    auto len = static_cast<std::size_t>(n);
    if (seg == 0 || len == seg) {
      seg = len;
      used += len;
    } else if (len < seg) {
      used += len;  // a shorter packet can only end a batch
      send_pending();
    } else {
      std::size_t before = used;
      send_batch(c, batch, before, seg);
      std::memmove(batch, batch + before, len);
      used = len;
      seg = len;
    }
  }
  send_pending();
  wake();  // more to send than one round takes: come back at once
}

void EndpointCore::mark_closed(ConnCore& c) {
  if (c.closed) return;
  c.closed = true;
  changed = true;
  for (auto& [id, s] : c.streams) {
    if (!s->rfin) s->rfailed = true;
    s->wfailed = true;
    s->closed = true;
    s->chunks.clear();
    touch(*s);
  }
  c.streams.clear();
  c.incoming.clear();
}

void EndpointCore::close_conn(ConnCore& c, std::uint64_t code, std::string_view reason, bool app) {
  if (c.closed) return;
  if (!ngtcp2_conn_is_in_closing_period(c.conn) && !ngtcp2_conn_is_in_draining_period(c.conn)) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    std::uint8_t alert = 0;
    if (!app && static_cast<int>(code) == NGTCP2_ERR_CRYPTO) alert = ngtcp2_conn_get_tls_alert(c.conn);
    if (app) {
      ngtcp2_connection_close_error_set_application_error(
          &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    } else if (alert != 0) {
      // A TLS failure tells the peer which alert it was (CRYPTO_ERROR + alert).
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
      c.tls_alert = alert;
    } else {
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, static_cast<int>(code), nullptr, 0);
    }
    std::uint8_t buf[kMaxPacket];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf, sizeof buf, &ccerr, now_ns());
    if (n > 0) send_packet(c, buf, static_cast<std::size_t>(n));
  }
  if (app) c.close_info = CloseInfo{code, std::string(reason), false};
  mark_closed(c);
}

Result<std::shared_ptr<ConnCore>> EndpointCore::new_client(const EndpointAddr& addr, std::string_view alpn,
                                                           Millis limit) {
  auto c = std::make_shared<ConnCore>();
  c->ep = shared_from_this();
  c->peer = addr.id;
  c->ref.get_conn = get_conn;
  c->ref.user_data = c.get();
  std::size_t v4 = 0, v6 = 0;
  for (const auto& a : addr.addrs) {
    const auto* ip = std::get_if<SocketAddr>(&a);
    if (!ip || ip->port == 0) continue;
    std::size_t& count = ip->v6 ? v6 : v4;
    if (count == kMaxRoutesPerFamily) continue;
    // The socket is of one family; addresses of the other cannot be reached from it.
    if (ip->v6 != (local.ss_family == AF_INET6)) continue;
    ++count;
    Route r;
    r.addr = to_sockaddr(*ip);
    c->routes.push_back(r);
  }
  for (const auto& a : addr.addrs) {
    if (const auto* relay = std::get_if<RelayUrl>(&a)) {
      auto link = link_for(relay->url);
      if (!link) continue;
      Route r;
      r.link = link;
      r.key = addr.id;
      c->routes.push_back(r);
    }
  }
  if (c->routes.empty()) return err("no reachable address for the endpoint");
  c->path_remote = synthetic_addr(addr.id);
  c->path_remote_len = len_of(c->path_remote);
  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = kScidLen;
  scid.datalen = kScidLen;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  // Packets go over the relay until a probe finds a direct path, and flush() sizes them
  // by the route they take, so a relay makes large packets worth allowing.
  const bool has_relay =
      std::any_of(c->routes.begin(), c->routes.end(), [](const Route& r) { return r.link; });
  c->max_packet =
      has_relay || std::all_of(c->routes.begin(), c->routes.end(), takes_large) ? kLargePacket : kMaxPacket;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  // The caller's limit decides when connecting has timed out; ngtcp2's own comes later.
  base_settings(settings, params, false, c->max_packet, limit + kHandshakeGrace);
  auto cb = callbacks(false);
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), local_len},
                   {reinterpret_cast<sockaddr*>(&c->path_remote), c->path_remote_len},
                   nullptr};
  int rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                  nullptr, c.get());
  if (rv != 0) return err(std::string("failed to create the connection: ") + ngtcp2_strerror(rv));
  auto tls = identity->client_session(alpn, verify_pinned, &c->ref);
  if (!tls.ok()) return tls.take_error();
  c->tls = tls.value();
  ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
  ngtcp2_conn_set_keep_alive_timeout(c->conn, 10 * NGTCP2_SECONDS);
  conns.insert(c);
  register_cid(*c, scid.data, scid.datalen);
  route_connect(*c, addr);
  flush(*c);
  wake();
  return c;
}

}  // namespace hfm::p2pnet
