#include "foundation/p2p/relay_server.hpp"

#include <gnutls/gnutls.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio.hpp>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/p2p/endpoint_core.hpp"
#include "foundation/p2p/relay_wire.hpp"

namespace hfm::p2pnet::relay {

namespace {

using asio::ip::tcp;

// Decrypted bytes one client may have handled in one turn before the others get theirs.
constexpr std::size_t kReadTurn = 256 * 1024;
// Out of descriptors or memory: the oldest clients still setting up make room, and
// accepting waits this long before it tries again.
constexpr Millis kAcceptPause{50};
constexpr std::size_t kEvictOnShortage = 16;

bool is_shortage(const asio::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == std::errc::too_many_files_open_in_system;
}

// What the per-address cap counts by: the IPv4 address, or the /64 of an IPv6 one (one
// machine's share of addresses).
std::string address_key(const SocketAddr& a) {
  bool mapped = a.v6 && std::all_of(a.ip.begin(), a.ip.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                a.ip[10] == 0xff && a.ip[11] == 0xff;
  if (!a.v6) return std::string(reinterpret_cast<const char*>(a.ip.data()), 4);
  if (mapped) return std::string(reinterpret_cast<const char*>(a.ip.data()) + 12, 4);
  return std::string(reinterpret_cast<const char*>(a.ip.data()), 8);
}

}  // namespace

struct Client;

// One event loop and the thread that runs it; each client lives on one of them.
struct Loop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

struct Server::State {
  ServerOptions options;
  gnutls_certificate_credentials_t cred = nullptr;
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<Loop>> loops;  // the first also accepts
  std::size_t next_loop = 0;                 // accepting thread only
  std::mutex mu;                             // guards the fields below, and each client's setting_up_at
  std::map<std::string, std::shared_ptr<Client>> by_key;  // authenticated clients
  std::list<std::shared_ptr<Client>> setting_up;          // oldest first
  std::map<std::string, std::size_t> per_address;
  std::size_t count = 0;
  bool stopped = false;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_pause;

  ~State() {
    if (cred) gnutls_certificate_free_credentials(cred);
  }

  void accept_next();
  void take(tcp::socket socket, Loop& loop);
  // Closes, on their own loops, the `n` oldest clients still setting up; with the lock.
  void evict_oldest(std::size_t n);
  void shut_all();
};

namespace {

enum class Phase { Handshake, Upgrade, Auth, Live, Closed };

}  // namespace

// One client connection, driven by readiness of its socket: GnuTLS reads and writes the
// non-blocking socket itself and says which way it waits.
// A client's fields are its loop's own, but for setting_up_at (the server's lock).
struct Client : std::enable_shared_from_this<Client> {
  Server::State& st;
  Loop& loop;
  tcp::socket socket;
  asio::steady_timer setup_timer;
  gnutls_session_t session = nullptr;
  SocketAddr peer;
  std::string address;  // the per-address key
  std::list<std::shared_ptr<Client>>::iterator setting_up_at;
  Phase phase = Phase::Handshake;
  std::string in;  // decrypted bytes not yet taken
  std::string nonce;
  std::string key;                // 32 bytes once authenticated
  std::deque<std::string> queue;  // whole frames waiting to go out
  std::size_t queued_bytes = 0;
  std::string out;  // what the last send took; resent as it is after a wait
  std::size_t out_done = 0;
  bool writing = false;              // a send waits for the socket
  std::shared_ptr<Client> batch_to;  // where the frames read in this turn go
  std::vector<std::string> batch;
  bool close_when_sent = false;

  Client(Server::State& s, Loop& l, tcp::socket sock, const SocketAddr& from)
      : st(s),
        loop(l),
        socket(std::move(sock)),
        setup_timer(l.io),
        peer(from),
        address(address_key(from)),
        setting_up_at(s.setting_up.end()) {}
  ~Client() {
    if (session) gnutls_deinit(session);
  }

  bool start() {
    asio::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) return false;
    int rv = gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NONBLOCK);
    if (rv == 0) rv = gnutls_priority_set_direct(session, kTlsPriority, nullptr);
    if (rv == 0) rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, st.cred);
    if (rv < 0) return false;
    use_socket(session, socket.native_handle());
    setup_timer.expires_after(st.options.setup_limit);
    setup_timer.async_wait([self = shared_from_this()](const asio::error_code& e) {
      if (!e && self->phase != Phase::Live) self->close();
    });
    handshake();
    return true;
  }

  // The way the GnuTLS call just made waits for the socket.
  tcp::socket::wait_type way() const {
    return gnutls_record_get_direction(session) == 1 ? tcp::socket::wait_write : tcp::socket::wait_read;
  }

  // Waits for the socket to be ready for `what`, then runs `next`.
  template <typename F>
  void wait(tcp::socket::wait_type what, F next) {
    socket.async_wait(what, [self = shared_from_this(), next](const asio::error_code& e) {
      if (e || self->phase == Phase::Closed) return;
      try {
        next(*self);
      } catch (const std::bad_alloc&) {
        self->close();  // this client goes; the others carry on
      }
    });
  }

  void handshake() {
    int rv;
    do {
      rv = gnutls_handshake(session);
    } while (rv < 0 && rv != GNUTLS_E_AGAIN && gnutls_error_is_fatal(rv) == 0);
    if (rv == GNUTLS_E_AGAIN) return wait(way(), [](Client& c) { c.handshake(); });
    if (rv < 0) return close();
    phase = Phase::Upgrade;
    read();
  }

  void read() {
    char buf[16 * 1024 + 64];
    for (std::size_t turn = 0; phase != Phase::Closed;) {
      if (turn >= kReadTurn) {
        pass_on();
        // Others first; GnuTLS may hold decrypted bytes the socket no longer signals.
        asio::post(loop.io, [self = shared_from_this()] {
          if (self->phase == Phase::Closed) return;
          try {
            self->read();
          } catch (const std::bad_alloc&) {
            self->close();
          }
        });
        return;
      }
      ssize_t n = gnutls_record_recv(session, buf, sizeof buf);
      if (n == GNUTLS_E_AGAIN) {
        auto then = way();  // before pass_on(), which may write
        pass_on();
        return wait(then, [](Client& c) { c.read(); });
      }
      if (n == GNUTLS_E_INTERRUPTED || (n < 0 && gnutls_error_is_fatal(static_cast<int>(n)) == 0)) continue;
      if (n <= 0) return close();
      turn += static_cast<std::size_t>(n);
      in.append(buf, static_cast<std::size_t>(n));
      if (!take_input()) return close();
    }
  }

  // Handles what has arrived; false when the client is to be dropped.
  bool take_input() {
    if (phase == Phase::Upgrade) {
      auto head = parse_upgrade_head(in);
      if (!head.ok()) return false;
      if (!head->complete) return true;
      in.erase(0, head->length);
      if (!head->upgrade) {
        send_now("HTTP/1.1 426 Upgrade Required\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        close_when_sent = true;
        phase = Phase::Auth;  // nothing more is read
        in.clear();
        return true;
      }
      nonce.assign(32, '\0');
      randombytes_buf(nonce.data(), nonce.size());
      send_now("HTTP/1.1 101 Switching Protocols\r\nUpgrade: " + std::string(kUpgrade) +
               "\r\nConnection: Upgrade\r\n\r\n" + frame(Frame::Nonce, nonce));
      phase = Phase::Auth;
    }
    std::string_view rest(in);
    while (phase != Phase::Closed && !close_when_sent) {
      auto m = take_message(rest);
      if (!m.ok()) return false;
      if (!m->has_value()) break;
      if (!handle(**m)) return false;
    }
    if (phase == Phase::Closed || close_when_sent) {
      in.clear();
    } else {
      in.erase(0, in.size() - rest.size());
    }
    return true;
  }

  bool handle(const Message& m) {
    if (phase == Phase::Auth) {
      if (m.type != Frame::Auth || m.payload.size() != 32 + crypto_sign_BYTES) return false;
      EndpointId id{};
      std::memcpy(id.data(), m.payload.data(), 32);
      if (!verify_auth(id, std::string_view(m.payload).substr(32), nonce)) return false;
      key = m.payload.substr(0, 32);
      setup_timer.cancel();
      {
        std::lock_guard lock(st.mu);
        if (setting_up_at == st.setting_up.end()) return false;  // evicted meanwhile
        st.setting_up.erase(setting_up_at);
        setting_up_at = st.setting_up.end();
        phase = Phase::Live;
        // A newer connection with the same key replaces the older one.
        auto& slot = st.by_key[key];
        if (slot) close_on_its_loop(slot);
        slot = shared_from_this();
      }
      send_now(frame(Frame::Info, format_socket_addr(peer)));
      return true;
    }
    if (m.type == Frame::Send && m.payload.size() >= 32) {
      std::shared_ptr<Client> to;
      {
        std::lock_guard lock(st.mu);
        if (auto it = st.by_key.find(m.payload.substr(0, 32)); it != st.by_key.end()) to = it->second;
      }
      if (!to) {
        enqueue(frame(Frame::Gone, m.payload.substr(0, 32)));
      } else {
        if (to != batch_to) pass_on();
        batch_to = to;
        batch.push_back(frame(Frame::Recv, key, std::string_view(m.payload).substr(32)));
      }
    } else if (m.type == Frame::Ping) {
      enqueue(frame(Frame::Pong, m.payload));
    }
    return true;
  }

  // Queues frames; those beyond the queue's room are dropped.
  void enqueue(std::vector<std::string> frames) {
    for (auto& bytes : frames) {
      if (phase == Phase::Closed || queue.size() >= st.options.queue_frames ||
          queued_bytes + bytes.size() > st.options.queue_bytes) {
        break;
      }
      queued_bytes += bytes.size();
      queue.push_back(std::move(bytes));
    }
    if (!writing) write();
  }
  void enqueue(std::string bytes) {
    std::vector<std::string> one;
    one.push_back(std::move(bytes));
    enqueue(std::move(one));
  }

  // Hands the frames read for one client over together: they go out in few records, and
  // to another loop in one hand-over.
  void pass_on() {
    if (batch.empty()) return;
    auto to = std::move(batch_to);
    auto frames = std::move(batch);
    batch_to.reset();
    batch.clear();
    if (&to->loop == &loop) return to->enqueue(std::move(frames));
    asio::post(to->loop.io, [to, frames = std::move(frames)]() mutable { to->enqueue(std::move(frames)); });
  }

  // The server's own answers, never dropped.
  void send_now(std::string bytes) {
    queued_bytes += bytes.size();
    queue.push_back(std::move(bytes));
    if (!writing) write();
  }

  void write() {
    writing = false;
    while (phase != Phase::Closed) {
      if (out_done == out.size()) {
        if (queue.empty()) {
          if (close_when_sent) close();
          return;
        }
        out = take_frames(queue);
        queued_bytes -= out.size();
        out_done = 0;
      }
      ssize_t n = gnutls_record_send(session, out.data() + out_done, out.size() - out_done);
      if (n == GNUTLS_E_AGAIN) {
        writing = true;
        return wait(way(), [](Client& c) { c.write(); });
      }
      if (n == GNUTLS_E_INTERRUPTED) continue;
      if (n <= 0) return close();
      out_done += static_cast<std::size_t>(n);
    }
  }

  // On the client's loop.
  void close() {
    if (phase == Phase::Closed) return;
    bool live = phase == Phase::Live;
    phase = Phase::Closed;
    auto self = shared_from_this();
    setup_timer.cancel();
    asio::error_code ec;
    socket.close(ec);
    queue.clear();
    in.clear();
    batch.clear();
    batch_to.reset();
    std::lock_guard lock(st.mu);
    if (live) {
      if (auto it = st.by_key.find(key); it != st.by_key.end() && it->second == self) st.by_key.erase(it);
    } else if (setting_up_at != st.setting_up.end()) {
      st.setting_up.erase(setting_up_at);
      setting_up_at = st.setting_up.end();
    }
    if (auto it = st.per_address.find(address); it != st.per_address.end() && --it->second == 0) {
      st.per_address.erase(it);
    }
    --st.count;
  }

  static void close_on_its_loop(const std::shared_ptr<Client>& c) {
    asio::post(c->loop.io, [c] { c->close(); });
  }
};

void Server::State::accept_next() {
  Loop& to = *loops[next_loop];
  next_loop = (next_loop + 1) % loops.size();
  acceptor->async_accept(to.io, [this, &to](const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    {
      std::lock_guard lock(mu);
      if (stopped) return;
      if (ec && ec != asio::error::connection_aborted && ec != asio::error::interrupted) {
        // Back off instead of spinning; out of descriptors or memory, room is made by
        // dropping clients still setting up.
        if (is_shortage(ec)) evict_oldest(kEvictOnShortage);
        accept_pause->expires_after(kAcceptPause);
        accept_pause->async_wait([this](const asio::error_code& e) {
          if (!e) accept_next();
        });
        return;
      }
    }
    if (!ec) take(std::move(socket), to);
    accept_next();
  });
}

void Server::State::take(tcp::socket socket, Loop& loop) {
  asio::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return;
  sockaddr_storage ss{};
  std::memcpy(&ss, remote.data(), std::min<std::size_t>(remote.size(), sizeof ss));
  SocketAddr from = socket_addr_of(ss).value_or(SocketAddr{});
  std::string where = address_key(from);
  socket.set_option(tcp::no_delay(true), ec);
  std::lock_guard lock(mu);
  if (stopped || count >= options.max_clients) return;  // the socket closes as it goes
  if (auto it = per_address.find(where); it != per_address.end() && it->second >= options.max_per_address)
    return;
  if (setting_up.size() >= options.max_setting_up) evict_oldest(1);
  try {
    auto c = std::make_shared<Client>(*this, loop, std::move(socket), from);
    auto at = setting_up.insert(setting_up.end(), c);
    try {
      ++per_address[where];
    } catch (const std::bad_alloc&) {
      setting_up.erase(at);
      throw;
    }
    c->setting_up_at = at;
    ++count;
    asio::post(loop.io, [c] {
      bool started = false;
      try {
        started = c->start();
      } catch (const std::bad_alloc&) {
      }
      if (!started) c->close();
    });
  } catch (const std::bad_alloc&) {
    // This one client is refused; the others carry on.
  }
}

void Server::State::evict_oldest(std::size_t n) {
  for (std::size_t i = 0; i < n && !setting_up.empty(); ++i) {
    auto c = setting_up.front();
    setting_up.pop_front();
    c->setting_up_at = setting_up.end();
    Client::close_on_its_loop(c);
  }
}

void Server::State::shut_all() {
  std::lock_guard lock(mu);
  stopped = true;
  asio::error_code ec;
  acceptor->close(ec);
  accept_pause->cancel();
  evict_oldest(setting_up.size());
  for (const auto& [key, c] : by_key) Client::close_on_its_loop(c);
  // Each loop ends once its clients are gone.
  for (auto& l : loops) l->work.reset();
}

Result<std::unique_ptr<Server>> Server::start(const ServerOptions& options) {
  if (sodium_init() < 0) return err("libsodium failed to start");
  auto st = std::make_shared<State>();
  st->options = options;
  int rv = gnutls_certificate_allocate_credentials(&st->cred);
  if (rv == 0) {
    rv = gnutls_certificate_set_x509_key_file(st->cred, options.cert_file.c_str(), options.key_file.c_str(),
                                              GNUTLS_X509_FMT_PEM);
  }
  if (rv < 0) return err(std::string("cannot load the certificate and key: ") + gnutls_strerror(rv));
  auto addr = socket_addr_of(options.listen_ip, options.port);
  if (!addr) return err("invalid listen address " + options.listen_ip);
  std::size_t threads =
      options.threads != 0 ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (std::size_t i = 0; i < threads; ++i) st->loops.push_back(std::make_unique<Loop>());
  st->acceptor.emplace(st->loops.front()->io);
  st->accept_pause.emplace(st->loops.front()->io);
  asio::error_code ec;
  auto ip = asio::ip::make_address(options.listen_ip, ec);
  tcp::endpoint at(ip, options.port);
  if (!ec) st->acceptor->open(at.protocol(), ec);
  if (!ec) st->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) st->acceptor->bind(at, ec);
  if (!ec) st->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("cannot listen on " + options.listen_ip + ": " + ec.message());
  st->port = st->acceptor->local_endpoint(ec).port();
  auto server = std::unique_ptr<Server>(new Server(st));
  std::size_t started = 0;
  for (; started < st->loops.size(); ++started) {
    try {
      st->loops[started]->thread = std::thread([loop = st->loops[started].get()] { loop->io.run(); });
    } catch (const std::system_error& e) {
      if (started == 0) return err(std::string("cannot start the relay's thread: ") + e.what());
      break;  // fewer loops serve as well
    }
  }
  st->loops.resize(started);
  asio::post(st->loops.front()->io, [s = st.get()] { s->accept_next(); });
  return server;
}

std::uint16_t Server::port() const { return state_->port; }

void Server::stop() {
  if (state_->loops.empty() || !state_->loops.front()->thread.joinable()) return;
  // Everything closes on the loops' own threads; each loop ends when nothing is left.
  asio::post(state_->loops.front()->io, [s = state_.get()] { s->shut_all(); });
  for (auto& l : state_->loops) {
    if (l->thread.joinable()) l->thread.join();
  }
}

Server::~Server() { stop(); }

}  // namespace hfm::p2pnet::relay
