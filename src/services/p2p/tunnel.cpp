/*
 * Carries a room's TCP traffic over peer-to-peer streams, one stream per local TCP connection. On
 * the host, the accept loop gives each connection a thread that does the handshake, takes a
 * connection permit, checks the secret at the head of each stream and hands the stream to a
 * forwarding thread. On the joiner, the loop accepts local sockets and gives each a thread that
 * opens a stream, writes the secret and copies. Both sides end in run_tunnel_copy_pair. Threads
 * are detached, so they own what they use through values and shared pointers, and permits bound
 * how many run.
 */
#include "services/p2p/tunnel.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace hfm::p2p {

namespace {

// Bytes moved per read or write: each write_all and read takes the endpoint's lock once.
constexpr std::size_t kCopyBuffer = 256 * 1024;

// A permit taken without waiting, given back when its owner ends.
class Permit {
 public:
  // Adopts a permit that try_take has already acquired; it does not acquire one itself.
  explicit Permit(std::shared_ptr<Permits> pool) : pool_(std::move(pool)) {}
  // Moving empties the source's pool_, so a moved-from Permit gives nothing back and each permit
  // is released once.
  Permit(Permit&& other) noexcept : pool_(std::move(other.pool_)) {}
  Permit& operator=(Permit&&) = delete;
  ~Permit() {
    if (pool_) pool_->release();
  }
  static std::optional<Permit> try_take(const std::shared_ptr<Permits>& pool) {
    if (!pool->try_acquire()) return std::nullopt;
    return Permit(pool);
  }

 private:
  std::shared_ptr<Permits> pool_;
};

// The thread is detached, so the body must own everything it touches. On false the body never ran,
// and cleaning up is left to the caller.
template <class F>
bool spawn(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// A TCP connection to 127.0.0.1:port within `limit`; -1 on failure.
int connect_local(std::uint16_t port, p2pnet::Millis limit) {
  // Non-blocking only so that the connect can be bounded by poll below.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rv = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (rv != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rv = ::poll(&p, 1, static_cast<int>(limit.count()));
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // A refused connection also makes the socket writable, so poll returning 1 is not enough:
    // SO_ERROR holds the real outcome. A timeout gives 0 and fails here too.
    if (rv == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0) {
      rv = 0;
    } else {
      rv = -1;
    }
  }
  if (rv != 0) {
    ::close(fd);
    return -1;
  }
  int flags = 0;
  // Blocking from here on: each direction has its own thread.
  ::fcntl(fd, F_SETFL, flags);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends may be partial: with 1000 bytes to go and 600 taken, the next round sends 400 from p +
// 600. MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that would end
// the process.
bool send_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// conn and permit are parameters only to be held: the connection stays alive and the stream slot
// stays taken until the copy is over.
void forward_stream(std::shared_ptr<p2pnet::Connection> conn, std::unique_ptr<p2pnet::Stream> stream,
                    Permit permit, std::uint16_t port, p2pnet::Millis limit) {
  int fd = connect_local(port, limit);
  if (fd < 0) {
    stream->finish();
    return;  // releasing the stream stops its receive half with code 0
  }
  (void)run_tunnel_copy_pair(fd, *stream);
  stream.reset();
  ::close(fd);
  (void)conn;
  (void)permit;
}

using Clock = std::chrono::steady_clock;

// Serves one admitted connection until no more streams come or a preamble fails. The stream
// permits are shared with the forwarding threads, which may outlive this call.
void handle_connection(std::shared_ptr<p2pnet::Connection> conn, Permit permit, const HostRoom& room) {
  auto streams = std::make_shared<Permits>(kMaxStreamsPerConnection);
  bool counted = false;
  // A connection holds its permit only by presenting the secret in time: its first
  // stream and that stream's preamble both come within the preamble's limit.
  const auto secret_due = Clock::now() + room.timings.preamble;
  auto left = [&] {
    // Clamped at zero, so a deadline already past never becomes a negative limit.
    return std::max(p2pnet::Millis{0}, std::chrono::duration_cast<p2pnet::Millis>(secret_due - Clock::now()));
  };
  for (;;) {
    // Before the secret is proven, the wait is cut to what is left of the deadline; afterwards an
    // idle connection may wait without limit for its next stream.
    auto stream = counted ? conn->accept_bi() : conn->accept_bi(left());
    if (!stream) {
      if (!counted && !conn->is_closed()) conn->close(kCloseUnauthorized, "unauthorized");
      break;
    }
    std::uint8_t preamble[16] = {};
    auto read_limit = counted ? room.timings.preamble : left();
    bool ok = stream->read_exact(preamble, sizeof preamble, read_limit).ok();
    bool match = secret_matches(preamble, room.secret);
    // Later streams must present the secret as well; one bad preamble closes the whole connection,
    // not just its stream.
    if (!ok || !match) {
      stream->finish();
      conn->close(kCloseUnauthorized, "unauthorized");
      break;
    }
    // Counted once per connection, at its first good preamble, and paired with the fetch_sub after
    // the loop.
    if (!counted) {
      counted = true;
      room.peers->fetch_add(1);
    }
    auto stream_permit = Permit::try_take(streams);
    if (!stream_permit) {
      stream->finish();
      continue;  // the release stops the receive half: the joiner's writes fail
    }
    auto limit = room.timings.game_server_connect;
    auto port = room.target_port;
    // The stream and its permit are moved out of these boxes inside the new thread. If no thread
    // starts, the boxes release both at the end of this round and the connection goes on.
    auto shared = std::make_shared<std::unique_ptr<p2pnet::Stream>>(std::move(stream));
    auto held = std::make_shared<std::optional<Permit>>(std::move(stream_permit));
    spawn([conn, shared, held, port, limit] {
      forward_stream(conn, std::move(*shared), std::move(**held), port, limit);
    });
  }
  if (counted) room.peers->fetch_sub(1);
  (void)permit;
}

// The handshake holds only a handshake slot; a connection permit is taken once it is done.
void admit_connection(std::shared_ptr<p2pnet::Connection> conn, Permit slot, const HostRoom& room) {
  // With every permit taken now, the connection will be turned away: the shorter limit.
  auto limit = room.timings.full_handshake;
  // Only a probe: the spare permit goes back as this statement ends, so the real one must still be
  // taken after the handshake and may be gone by then.
  if (auto spare = Permit::try_take(room.permits)) limit = room.timings.handshake;
  bool shaken = conn->handshake(limit).ok();
  { Permit done = std::move(slot); }
  // The handshake slot is already back here, on success as on failure, so a long-lived connection
  // does not use up handshake capacity.
  if (!shaken) return;
  auto permit = Permit::try_take(room.permits);
  if (!permit) {
    // Full: the joiner learns why.
    conn->close(kCloseServerFull, "server full");
    return;
  }
  handle_connection(std::move(conn), std::move(*permit), room);
}

// The secret must be the first bytes on the stream, since the host reads its preamble before it
// forwards anything. Takes ownership of fd and closes it on every path.
void tunnel_local(int fd, std::shared_ptr<p2pnet::Connection> conn, Permit permit, RoomSecret secret) {
  auto stream = conn->open_bi();
  if (stream.ok() && (*stream)->write_all(secret).ok()) (void)run_tunnel_copy_pair(fd, **stream);
  if (stream.ok()) stream.value().reset();
  ::close(fd);
  (void)permit;
}

}  // namespace

void LocalListener::shut_down() {
  // The lock and the -1 left by close() keep this from shutting down a descriptor number that has
  // been closed and given to something else.
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void LocalListener::close() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless, such as the destructor's after the loop has closed the socket.
  fd_ = -1;
}

// `got` must hold at least secret.size() bytes. Differences are gathered by OR: 0x5A against 0x58
// leaves 0x02 in diff, and no later byte can clear it.
bool secret_matches(const std::uint8_t* got, const RoomSecret& secret) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    unsigned d = static_cast<unsigned>(got[i] ^ secret[i]);
    // Keeps the compiler from turning the loop into an early exit.
    asm volatile("" : "+r"(d));
    diff |= d;
    asm volatile("" : "+r"(diff));
  }
  return diff == 0;
}

// The calling thread copies stream to socket while a second thread copies socket to stream; it
// returns when both are done. The caller still owns fd and closes it.
Status run_tunnel_copy_pair(int fd, p2pnet::Stream& stream) {
  std::atomic<bool> failed{false};
  // Either direction's failure ends the pair at once: wake the other one.
  auto fail = [&] {
    // The exchange lets only the first failing direction do the shutdown, even when both fail
    // together.
    if (!failed.exchange(true)) {
      ::shutdown(fd, SHUT_RDWR);
      stream.abandon();
    }
  };
  auto outbound = [&] {
    std::uint8_t buf[kCopyBuffer];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      if (n < 0 || !stream.write_all(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))).ok()) {
        fail();
        break;
      }
    }
    stream.finish();
  };
  std::thread out;
  try {
    out = std::thread(outbound);
  } catch (const std::system_error&) {
    return err("failed to start the copy");
  }
  std::uint8_t buf[kCopyBuffer];
  for (;;) {
    auto n = stream.read(buf, sizeof buf);
    if (!n.ok() || (*n > 0 && !send_all(fd, buf, *n))) {
      fail();
      break;
    }
    // Zero bytes means the peer finished its side. Only the sending half is shut down, so the
    // other thread can still read what the local program has left to send.
    if (*n == 0) {
      ::shutdown(fd, SHUT_WR);
      break;
    }
  }
  // The outbound thread uses this frame's locals by reference, so the join must come before any
  // return from here on.
  out.join();
  if (failed.load()) return err("tunnel copy failed");
  return {};
}

bool start_host_accept_loop(HostRoom room) {
  // Each admission thread gets its own copy of the room, but the permits, handshake slots and peer
  // counter are behind shared pointers, so their limits and counts hold for the whole room.
  return spawn([room = std::move(room)] {
    while (auto incoming = room.endpoint->accept()) {
      std::shared_ptr<p2pnet::Connection> conn(std::move(incoming));
      auto slot = Permit::try_take(room.handshakes);
      if (!slot) {
        conn->close(0, "");  // too many handshakes under way: dropped without a word
        continue;
      }
      auto held = std::make_shared<std::optional<Permit>>(std::move(slot));
      if (!spawn([conn, held, room] { admit_connection(conn, std::move(**held), room); })) conn->close(0, "");
    }
    room.running->store(false);
  });
}

bool start_client_accept_loop(JoinedRoom room) {
  // Mutable because a reconnect replaces room.connection.
  return spawn([room = std::move(room)]() mutable {
    for (;;) {
      int fd = ::accept4(room.listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // An interrupted wait or a client that gave up early concerns one accept only; other
        // errors, including the listener being shut down, end the loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      auto permit = Permit::try_take(room.permits);
      if (!permit) {
        ::close(fd);
        continue;
      }
      // A lost connection is renewed only when a local client arrives, and on this thread, so
      // further clients wait meanwhile. Should it fail, this client is dropped and the next one
      // tries again.
      if (room.connection->is_closed()) {
        auto again = room.endpoint->connect(room.host, kRoomAlpn, room.timings.connect);
        if (!again.ok()) {
          room.peers->store(0);
          ::close(fd);
          continue;
        }
        room.connection = std::shared_ptr<p2pnet::Connection>(std::move(again.value()));
        room.peers->store(1);
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto held = std::make_shared<std::optional<Permit>>(std::move(permit));
      // The tunnel keeps the connection it started with, even if a later round puts a new one in
      // the room.
      auto conn = room.connection;
      auto secret = room.secret;
      // Without a thread, tunnel_local never takes over fd, so it is closed here.
      if (!spawn([fd, conn, held, secret] { tunnel_local(fd, conn, std::move(**held), secret); }))
        ::close(fd);
    }
    room.running->store(false);
    room.listener->close();
  });
}

}  // namespace hfm::p2p
