#include "foundation/p2p/relay_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/p2p/endpoint_core.hpp"
#include "foundation/p2p/relay_wire.hpp"

namespace hfm::p2pnet::relay {

namespace {

constexpr Millis kHandshakeLimit{10000};
constexpr std::size_t kMaxRequestLine = 4096;

struct Client {
  std::unique_ptr<TlsStream> tls;
  EndpointId key{};
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;  // whole frames
  std::size_t queued_bytes = 0;
  bool gone = false;
};

std::string key_text(const EndpointId& k) {
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

}  // namespace

struct Server::State {
  ServerOptions options;
  int listen_fd = -1;
  std::uint16_t port = 0;
  gnutls_certificate_credentials_t cred = nullptr;
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Client>> clients;
  std::set<std::shared_ptr<Client>> all;
  bool stopped = false;
  std::thread acceptor;

  ~State() {
    if (cred) gnutls_certificate_free_credentials(cred);
  }

  // Queues a frame for `to`; drops it when the queue is full.
  void enqueue(Client& to, std::string bytes) {
    std::lock_guard lock(to.mu);
    if (to.gone || to.queue.size() >= options.queue_frames ||
        to.queued_bytes + bytes.size() > options.queue_bytes) {
      return;
    }
    to.queued_bytes += bytes.size();
    to.queue.push_back(std::move(bytes));
    to.cv.notify_one();
  }

  void serve(std::shared_ptr<Client> c, sockaddr_storage peer) {
    // The Upgrade request: a request line and headers, up to an empty line.
    auto line = c->tls->read_line(kMaxRequestLine);
    if (!line.ok() || line->rfind("GET ", 0) != 0) return;
    bool upgrade = false;
    for (int i = 0; i < 64; ++i) {
      auto h = c->tls->read_line(kMaxRequestLine);
      if (!h.ok()) return;
      if (h->empty()) break;
      if (h->find(kUpgrade) != std::string::npos) upgrade = true;
    }
    if (!upgrade) {
      (void)c->tls->write_all(
          "HTTP/1.1 426 Upgrade Required\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (!c->tls
             ->write_all("HTTP/1.1 101 Switching Protocols\r\nUpgrade: " + std::string(kUpgrade) +
                         "\r\nConnection: Upgrade\r\n\r\n")
             .ok()) {
      return;
    }
    std::string nonce(32, '\0');
    randombytes_buf(nonce.data(), nonce.size());
    if (!c->tls->write_message(Frame::Nonce, nonce).ok()) return;
    auto auth = c->tls->read_message();
    if (!auth.ok() || auth->type != Frame::Auth || auth->payload.size() != 32 + crypto_sign_BYTES) return;
    std::memcpy(c->key.data(), auth->payload.data(), 32);
    if (!verify_auth(c->key, std::string_view(auth->payload).substr(32), nonce)) return;
    if (!c->tls->write_message(Frame::Info, format_socket_addr(socket_addr_of(peer).value_or(SocketAddr{})))
             .ok())
      return;
    std::string me = key_text(c->key);
    {
      std::lock_guard lock(mu);
      if (stopped) return;
      // A newer connection with the same key replaces the older one.
      if (auto old = clients.find(me); old != clients.end()) old->second->tls->shut_down();
      clients[me] = c;
    }
    std::thread writer([c] {
      for (;;) {
        std::string next;
        {
          std::unique_lock lock(c->mu);
          c->cv.wait(lock, [&] { return c->gone || !c->queue.empty(); });
          if (c->gone) return;
          next = relay::take_frames(c->queue);
          c->queued_bytes -= next.size();
        }
        if (!c->tls->write_all(next).ok()) {
          c->tls->shut_down();
          return;
        }
      }
    });
    for (;;) {
      auto m = c->tls->read_message();
      if (!m.ok()) break;
      if (m->type == Frame::Send && m->payload.size() >= 32) {
        std::shared_ptr<Client> to;
        {
          std::lock_guard lock(mu);
          if (auto it = clients.find(m->payload.substr(0, 32)); it != clients.end()) to = it->second;
        }
        if (to) {
          enqueue(*to, frame(Frame::Recv, me, std::string_view(m->payload).substr(32)));
        } else {
          enqueue(*c, frame(Frame::Gone, m->payload.substr(0, 32)));
        }
      } else if (m->type == Frame::Ping) {
        enqueue(*c, frame(Frame::Pong, m->payload));
      }
    }
    {
      std::lock_guard lock(mu);
      if (auto it = clients.find(me); it != clients.end() && it->second == c) clients.erase(it);
    }
    {
      std::lock_guard lock(c->mu);
      c->gone = true;
      c->cv.notify_all();
    }
    writer.join();
  }
};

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
  sockaddr_storage ss = to_sockaddr(*addr);
  socklen_t len = len_of(ss);
  st->listen_fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(st->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (st->listen_fd < 0 || ::bind(st->listen_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(st->listen_fd, 128) != 0) {
    std::string why = std::strerror(errno);
    if (st->listen_fd >= 0) ::close(st->listen_fd);
    return err("cannot listen on " + options.listen_ip + ": " + why);
  }
  len = sizeof ss;
  getsockname(st->listen_fd, reinterpret_cast<sockaddr*>(&ss), &len);
  st->port = socket_addr_of(ss).value_or(SocketAddr{}).port;
  st->acceptor = std::thread([st] {
    for (;;) {
      sockaddr_storage peer{};
      socklen_t plen = sizeof peer;
      int fd = ::accept4(st->listen_fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
        return;
      }
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      try {
        std::thread([st, fd, peer] {
          auto tls = TlsStream::server(fd, st->cred, kHandshakeLimit);
          if (!tls.ok()) {
            ::close(fd);
            return;
          }
          auto c = std::make_shared<Client>();
          c->tls = std::move(tls.value());
          {
            std::lock_guard lock(st->mu);
            if (st->stopped) return;
            st->all.insert(c);
          }
          // The handshake's time limit also bounded the first reads; lift it now.
          timeval none{};
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
          setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
          st->serve(c, peer);
          std::lock_guard lock(st->mu);
          st->all.erase(c);
        }).detach();
      } catch (const std::system_error&) {
        ::close(fd);
      }
    }
  });
  return std::unique_ptr<Server>(new Server(st));
}

std::uint16_t Server::port() const { return state_->port; }

void Server::stop() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
    for (const auto& c : state_->all) c->tls->shut_down();
  }
  ::shutdown(state_->listen_fd, SHUT_RDWR);
  if (state_->acceptor.joinable()) state_->acceptor.join();
  ::close(state_->listen_fd);
  // Client threads hold the state through their own references; wait for them to go.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(state_->mu);
      if (state_->all.empty()) break;
    }
    std::this_thread::sleep_for(Millis(2));
  }
}

Server::~Server() { stop(); }

}  // namespace hfm::p2pnet::relay
