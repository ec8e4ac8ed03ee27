// The endpoint's blocking calls: each takes the endpoint's lock, changes the ngtcp2
// state, sends what that makes ready and waits on the endpoint's condition.
#include "foundation/p2p/endpoint.hpp"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/p2p/endpoint_core.hpp"
#include "foundation/p2p/paths.hpp"

namespace hfm::p2pnet {

namespace {

using Clock = std::chrono::steady_clock;

// Longest time close() spends waiting for relay queues to empty, shared by all links together.
constexpr Millis kRelayDrainLimit{1000};

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

// Empty when bind_ip is not a numeric address, since host names are not looked up.
std::optional<SocketAddr> bind_addr(const EndpointOptions& o, std::uint16_t port) {
  return socket_addr_of(o.bind_ip, port);
}

// ---------------------------------------------------------------- streams

Stream::~Stream() {
  // Dropping the handle ends both directions: the end of the sending side is requested, and
  // reading is shut down with code 0 unless the peer's end has already arrived or reading was
  // stopped before.
  if (!core_ || !core_->conn) return;
  EndpointCore& ep = *core_->conn->ep;
  std::lock_guard lock(ep.mu);
  StreamCore& s = *core_;
  if (!s.closed && !core_->conn->closed) {
    if (!s.fin_wanted) s.fin_wanted = true;
    if (!s.rfin && !s.rstopped) {
      s.rstopped = true;
      ngtcp2_conn_shutdown_stream_read(core_->conn->conn, s.id, 0);
    }
    ep.flush(*core_->conn);
    ep.settle(*core_->conn);
  }
}

// Returns once all bytes are copied into the stream's chunks, not once the peer has them. With
// room for 10 bytes and 25 to write, the first pass takes 10 and the next waits for
// acknowledgements to free space. An error can therefore follow a partly accepted write.
Status Stream::write_all(std::span<const std::uint8_t> data) {
  EndpointCore& ep = *core_->conn->ep;
  std::unique_lock lock(ep.mu);
  StreamCore& s = *core_;
  while (!data.empty()) {
    s.cv.wait(lock, [&] {
      return s.wfailed || s.closed || s.abandoned || core_->conn->closed || s.end - s.acked < kSendBuffer;
    });
    if (s.abandoned) return err("stream abandoned");
    if (s.wfailed || s.closed || core_->conn->closed || s.fin_wanted) return err("stream closed");
    // At least 1 here: the wait ended either for free space or for one of the states that have
    // just returned. Each pass thus makes progress.
    std::size_t room = kSendBuffer - static_cast<std::size_t>(s.end - s.acked);
    std::size_t take = std::min(room, data.size());
    std::size_t left = take;
    const std::uint8_t* p = data.data();
    while (left > 0) {
      // The last chunk is topped up before a new one is opened, so small writes share a chunk and
      // n is never 0.
      if (s.chunks.empty() || s.chunks.back().len == kChunk) s.chunks.emplace_back();
      SendChunk& ch = s.chunks.back();
      std::size_t n = std::min(left, kChunk - ch.len);
      std::memcpy(ch.data.get() + ch.len, p, n);
      ch.len += n;
      p += n;
      left -= n;
    }
    // s.end and s.acked are running totals; their difference is what still occupies the send
    // buffer.
    s.end += take;
    data = data.subspan(take);
    ep.defer_io = true;
    ep.flush(*core_->conn);
    ep.settle(*core_->conn);
    // drain() is handed the lock itself, so the loop goes back to the wait and tests the stream's
    // state again instead of relying on what it read earlier.
    ep.drain(lock);
  }
  return {};
}

// Does not wait for delivery, and repeated calls do nothing. A later write_all() with data fails
// with "stream closed".
void Stream::finish() {
  EndpointCore& ep = *core_->conn->ep;
  std::lock_guard lock(ep.mu);
  if (core_->closed || core_->conn->closed || core_->fin_wanted) return;
  core_->fin_wanted = true;
  ep.flush(*core_->conn);
  ep.settle(*core_->conn);
}

void Stream::stop_reading() {
  EndpointCore& ep = *core_->conn->ep;
  std::lock_guard lock(ep.mu);
  StreamCore& s = *core_;
  if (s.closed || core_->conn->closed || s.rstopped || s.rfin) return;
  s.rstopped = true;
  ngtcp2_conn_shutdown_stream_read(core_->conn->conn, s.id, 0);
  ep.flush(*core_->conn);
  ep.touch(s);  // a read waiting on this stream ends
  ep.settle(*core_->conn);
}

// Sends nothing to the peer. It wakes a blocked reader or writer, which then returns "stream
// abandoned"; the stream itself is ended when its handle is destroyed.
void Stream::abandon() {
  EndpointCore& ep = *core_->conn->ep;
  std::lock_guard lock(ep.mu);
  core_->abandoned = true;
  core_->cv.notify_all();
}

namespace {

// Waits for bytes, the end or a failure; takes up to n bytes.
Result<std::size_t> take_bytes(EndpointCore& ep, std::unique_lock<std::mutex>& lock,
                               const std::shared_ptr<StreamCore>& sp, std::uint8_t* out, std::size_t n,
                               std::optional<Clock::time_point> deadline) {
  // The order of the tests below decides the outcome: abandonment wins over everything, then
  // buffered bytes are handed out even if the stream has since failed, then a clean end gives 0,
  // and only then comes an error. For n above 0, a result of 0 therefore means the end.
  StreamCore& s = *sp;
  auto ready = [&] { return s.rpos < s.rbuf.size() || s.rfin || s.rfailed || s.rstopped || s.abandoned; };
  if (deadline) {
    if (!s.cv.wait_until(lock, *deadline, ready)) return err(std::string(kTimedOut));
  } else {
    s.cv.wait(lock, ready);
  }
  if (s.abandoned) return err("stream abandoned");
  if (s.rpos < s.rbuf.size()) {
    std::size_t take = std::min(n, s.rbuf.size() - s.rpos);
    std::memcpy(out, s.rbuf.data() + s.rpos, take);
    s.rpos += take;
    // rpos indexes rbuf, so the two are reset together. A partly read buffer is compacted only
    // once more than 64 KiB and at least half of it has been read: with 200 KiB buffered that
    // happens at 100 KiB, with 80 KiB just past 64 KiB.
    if (s.rpos == s.rbuf.size()) {
      s.rbuf.clear();
      s.rpos = 0;
    } else if (s.rpos > 64 * 1024 && s.rpos >= s.rbuf.size() / 2) {
      // Moves no more than was read since the last move: a window's worth of unread bytes
      // is not moved again for every read.
      s.rbuf.erase(0, s.rpos);
      s.rpos = 0;
    }
    ConnCore& c = *s.conn;
    if (!c.closed && !s.closed) {
      // Credit goes back only as the reader consumes: this is the back-pressure.
      ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, take);
      // QUIC counts the same bytes against the stream's window and the connection's. Without this
      // second credit the connection window would run out and stall all its streams.
      ngtcp2_conn_extend_max_offset(c.conn, take);
      ep.defer_io = true;
      ep.flush(c);
      ep.settle(c);
      ep.drain(lock);
    }
    return take;
  }
  if (s.rfin) return std::size_t{0};
  return err(s.rstopped ? "stream read stopped" : "stream reset or connection lost");
}

}  // namespace

// Waits without a time limit and may return fewer than n bytes.
Result<std::size_t> Stream::read(std::uint8_t* out, std::size_t n) {
  EndpointCore& ep = *core_->conn->ep;
  std::unique_lock lock(ep.mu);
  return take_bytes(ep, lock, core_, out, n, std::nullopt);
}

Status Stream::read_exact(std::uint8_t* out, std::size_t n, Millis limit) {
  EndpointCore& ep = *core_->conn->ep;
  // One deadline covers the whole call, including the wait for the lock, so a peer sending a byte
  // at a time cannot stretch the limit. Bytes taken before a failure are already consumed and are
  // not offered to a later read.
  auto deadline = Clock::now() + limit;
  std::unique_lock lock(ep.mu);
  std::size_t got = 0;
  while (got < n) {
    HFM_TRY(std::size_t k, take_bytes(ep, lock, core_, out + got, n - got, deadline));
    if (k == 0) return err("stream ended early");
    got += k;
  }
  return {};
}

// ---------------------------------------------------------------- connections

namespace {

// The caller must hold the endpoint's lock, which guards the count. Each increment is matched by
// the decrement in the Connection destructor.
std::unique_ptr<Connection> handle_of(const std::shared_ptr<ConnCore>& c) {
  ++c->handles;
  return std::make_unique<Connection>(c);
}

std::unique_ptr<Stream> stream_handle(const std::shared_ptr<ConnCore>& c,
                                      const std::shared_ptr<StreamCore>& s) {
  // Stream methods reach the endpoint and its lock through this pointer, so it is set before the
  // handle exists. It also keeps the connection's state alive while the stream is in use.
  s->conn = c;
  return std::make_unique<Stream>(s);
}

}  // namespace

Connection::~Connection() {
  EndpointCore& ep = *core_->ep;
  std::lock_guard lock(ep.mu);
  // The last handle closes a connection that is still open. Stream handles are not counted, so
  // they do not keep it open. Because the lock is taken here, a handle must never be destroyed by
  // code that already holds it.
  if (--core_->handles == 0 && !core_->closed) {
    ep.close_conn(*core_, 0, "", true);
    ep.wake();
    ep.notify();
  }
}

Status Connection::handshake(Millis limit) {
  EndpointCore& ep = *core_->ep;
  std::unique_lock lock(ep.mu);
  bool done = ep.cv.wait_for(lock, limit, [&] { return core_->handshake_done || core_->closed; });
  if (!done) {
    // A handshake that runs out of time closes the connection, so it cannot complete later
    // unnoticed.
    ep.close_conn(*core_, 0, "", true);
    ep.wake();
    ep.notify();
    return err(std::string(kTimedOut));
  }
  if (core_->closed) return err("handshake failed");
  return {};
}

Result<std::unique_ptr<Stream>> Connection::open_bi() {
  EndpointCore& ep = *core_->ep;
  std::unique_lock lock(ep.mu);
  // The condition is shared by the whole endpoint, so a wake-up may concern something else; both
  // tests are repeated after each one. The wait lasts until the peer allows another stream or the
  // connection closes.
  for (;;) {
    if (core_->closed) return err("connection closed");
    if (ngtcp2_conn_get_streams_bidi_left(core_->conn) > 0) break;
    ep.cv.wait(lock);
  }
  std::int64_t id = -1;
  int rv = ngtcp2_conn_open_bidi_stream(core_->conn, &id, nullptr);
  if (rv != 0) return err(std::string("failed to open a stream: ") + ngtcp2_strerror(rv));
  auto s = std::make_shared<StreamCore>();
  s->id = id;
  // ngtcp2 gets a raw pointer that does not own the StreamCore. The entry in streams is made under
  // the same lock, so other holders of the lock see both or neither. Nothing is flushed here: the
  // peer learns of the stream when data or its end is sent.
  ngtcp2_conn_set_stream_user_data(core_->conn, id, s.get());
  core_->streams[id] = s;
  return stream_handle(core_, s);
}

std::unique_ptr<Stream> Connection::accept_bi() { return accept_bi(Millis::max()); }

std::unique_ptr<Stream> Connection::accept_bi(Millis limit) {
  EndpointCore& ep = *core_->ep;
  std::unique_lock lock(ep.mu);
  auto ready = [&] { return !core_->incoming.empty() || core_->closed; };
  // Millis::max() stands for no limit and needs the plain wait, because wait_for adds the limit to
  // the current time, which would overflow.
  if (limit == Millis::max()) {
    ep.cv.wait(lock, ready);
  } else if (!ep.cv.wait_for(lock, limit, ready)) {
    return nullptr;
  }
  // A closed connection hands out no more streams, even those still queued. Callers see the same
  // nullptr as for a timeout.
  if (core_->closed) return nullptr;
  auto s = core_->incoming.front();
  core_->incoming.pop_front();
  return stream_handle(core_, s);
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  EndpointCore& ep = *core_->ep;
  std::lock_guard lock(ep.mu);
  ep.close_conn(*core_, code, reason, true);
  ep.wake();
  ep.notify();
}

bool Connection::is_closed() const {
  std::lock_guard lock(core_->ep->mu);
  return core_->closed;
}

std::optional<CloseInfo> Connection::close_info() const {
  // The result is a copy made under the lock, so the caller can keep it.
  std::lock_guard lock(core_->ep->mu);
  return core_->close_info;
}

EndpointId Connection::peer_id() const { return core_->peer; }

// ---------------------------------------------------------------- endpoints

Endpoint::Endpoint(std::shared_ptr<EndpointCore> core) : core_(std::move(core)) {}

// The socket, the port and the wake-up event are set up before the thread starts, since run()
// works on the same core.
Result<std::shared_ptr<Endpoint>> Endpoint::bind(EndpointOptions options) {
  auto core = std::make_shared<EndpointCore>();
  HFM_TRY(core->identity, Identity::generate());
  core->options = std::move(options);
  auto parsed = bind_addr(core->options, core->options.bind_port);
  if (!parsed) return err("invalid bind address " + core->options.bind_ip);
  sockaddr_storage ss = to_sockaddr(*parsed);
  socklen_t len = len_of(ss);
  core->fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (core->fd < 0) return err("failed to create the UDP socket: " + errno_text(errno));
  // Room for a window's worth of packets both ways: a full buffer drops packets, and
  // every drop halves the congestion window.
  for (int opt : {SO_SNDBUF, SO_RCVBUF}) {
    // The result of setting the size is ignored: the system may grant less, and the socket still
    // works.
    int size = 4 * 1024 * 1024;
    (void)::setsockopt(core->fd, SOL_SOCKET, opt, &size, sizeof size);
  }
  if (::bind(core->fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return err("failed to bind the UDP socket: " + errno_text(errno));
  }
  core->local_len = sizeof core->local;
  // With bind port 0 the system picks the port, so the real one is read back from the socket.
  getsockname(core->fd, reinterpret_cast<sockaddr*>(&core->local), &core->local_len);
  core->port = socket_addr_of(core->local).value_or(SocketAddr{}).port;
  core->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (core->wake_fd < 0) return err("failed to create the wake-up event: " + errno_text(errno));
  core->start_routes();
  try {
    // The thread holds a plain pointer and does not keep the core alive, which is why close()
    // joins it before the endpoint lets go.
    core->thread = std::thread([c = core.get()] { c->run(); });
  } catch (const std::system_error& e) {
    return err(std::string("failed to start the endpoint thread: ") + e.what());
  }
  auto endpoint = std::make_shared<Endpoint>(core);
  {
    // This lock lives in an inner block so that the early return releases it before endpoint is
    // destroyed; that destructor calls close(), which takes the same lock.
    std::lock_guard lock(core->mu);
    for (const auto& url : core->options.relays) {
      if (!core->link_for(url)) return err("invalid relay address " + url);
    }
  }
  return endpoint;
}

Endpoint::~Endpoint() { close(); }

// Read without the lock, like the port below: bind() sets both before the thread starts.
const EndpointId& Endpoint::id() const { return core_->identity->id(); }

std::uint16_t Endpoint::local_port() const { return core_->port; }

bool Endpoint::wait_online(Millis limit) {
  if (core_->options.relays.empty()) return true;
  std::unique_lock lock(core_->mu);
  auto any_up = [&] {
    for (const auto& l : core_->links) {
      // Link locks are taken while the endpoint's lock is held, here and in addr(). Taking them in
      // the opposite order elsewhere could deadlock.
      std::lock_guard link_lock(l->mu);
      if (l->connected) return true;
    }
    return core_->stopped;
  };
  return core_->cv.wait_for(lock, limit, any_up) && !core_->stopped;
}

EndpointAddr Endpoint::addr() const {
  EndpointAddr a;
  a.id = id();
  {
    std::lock_guard lock(core_->mu);
    for (const auto& d : core_->own_candidates()) a.addrs.emplace_back(d);
    // The home relay: the first configured one that is up, else the first configured.
    std::string home = core_->options.relays.empty() ? std::string() : core_->links.front()->url;
    // Only the first links, as many as there are configured relays, are considered. With relays A
    // and B, B is chosen if A is down and B is up; if both are down, A stays.
    for (std::size_t i = 0; i < core_->options.relays.size() && i < core_->links.size(); ++i) {
      std::lock_guard link_lock(core_->links[i]->mu);
      if (core_->links[i]->connected) {
        home = core_->links[i]->url;
        break;
      }
    }
    if (!home.empty()) a.addrs.emplace_back(RelayUrl{home});
  }
  // The relay was added last, but EndpointAddr needs its list sorted and free of repeats.
  normalise(a.addrs);
  return a;
}

std::unique_ptr<Connection> Endpoint::accept() {
  std::unique_lock lock(core_->mu);
  core_->cv.wait(lock, [&] { return !core_->accept_queue.empty() || !core_->accepting || core_->stopped; });
  // Once accepting ends, connections still in the queue are not handed out.
  if (!core_->accepting || core_->stopped) return nullptr;
  auto c = core_->accept_queue.front();
  core_->accept_queue.pop_front();
  return handle_of(c);
}

// Wakes every blocked accept(), which then returns nullptr. Established connections and connect()
// are unaffected.
void Endpoint::stop_accepting() {
  std::lock_guard lock(core_->mu);
  core_->accepting = false;
  core_->cv.notify_all();
}

Result<std::unique_ptr<Connection>> Endpoint::connect(const EndpointAddr& addr, std::string_view alpn,
                                                      Millis limit) {
  std::unique_lock lock(core_->mu);
  if (core_->stopped) return err("endpoint closed");
  HFM_TRY(std::shared_ptr<ConnCore> c, core_->new_client(addr, alpn, limit));
  // Taking the handle before the wait means each failure below closes the connection through the
  // handle's destructor.
  auto handle = handle_of(c);
  bool done =
      core_->cv.wait_for(lock, limit, [&] { return c->handshake_done || c->closed || core_->stopped; });
  if (!done) {
    // The handle is destroyed before the lock object, and its destructor locks the same mutex, so
    // returning with the lock held would deadlock.
    lock.unlock();
    return err(std::string(kTimedOut));
  }
  if (!c->handshake_done) {
    std::string why = "the handshake failed";
    // The TLS alert is the most specific reason and comes first, then the close reason. gnutls
    // gives null for an alert it does not know, which also falls through to the close reason.
    const char* alert = c->tls_alert
                            ? gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(*c->tls_alert))
                            : nullptr;
    if (alert) {
      why += std::string(": ") + alert;
    } else if (c->close_info) {
      why += ": " + c->close_info->reason;
    }
    lock.unlock();
    return err(why);
  }
  return handle;
}

void Endpoint::close() {
  {
    std::lock_guard lock(core_->mu);
    // Makes close() repeatable: a later call, such as the destructor's, returns at once.
    if (core_->stopped) return;
    for (const auto& c : core_->conns) {
      if (!c->closed) core_->close_conn(*c, 0, "endpoint closed", true);
    }
    core_->accepting = false;
    core_->stopped = true;
    core_->accept_queue.clear();
    core_->wake();
    core_->notify();
    core_->cv.notify_all();
  }
  // The lock is released before the join so the thread can still take it to finish. A thread
  // cannot join itself, so that case is skipped.
  if (core_->thread.joinable() && core_->thread.get_id() != std::this_thread::get_id()) core_->thread.join();
  core_->stop_routes();
  std::vector<std::shared_ptr<RelayLink>> links;
  {
    std::lock_guard lock(core_->mu);
    links = core_->links;
  }
  // The close frames queued for relays go out before the links end (bounded).
  const auto drain_until = Clock::now() + kRelayDrainLimit;
  // The link's lock is dropped during each 2 ms sleep so that its queue can be emptied meanwhile.
  for (const auto& l : links) {
    std::unique_lock link_lock(l->mu);
    while (l->connected && !l->out.empty() && Clock::now() < drain_until) {
      link_lock.unlock();
      std::this_thread::sleep_for(Millis{2});
      link_lock.lock();
    }
  }
  // All links are told to stop before any is joined, so they wind down side by side rather than
  // one after another.
  for (const auto& l : links) l->shut_down();
  for (const auto& l : links) {
    if (l->thread.joinable()) l->thread.join();
  }
  std::lock_guard lock(core_->mu);
  core_->by_cid.clear();
  core_->conns.clear();
  core_->links.clear();
}

}  // namespace hfm::p2pnet
