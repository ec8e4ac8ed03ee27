#include "lib/browser/browser_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/codec/random.hpp"
#include "foundation/core/ascii.hpp"
#include "foundation/core/memory.hpp"
#include "foundation/http/status.hpp"
#include "lib/browser/http_request.hpp"
#include "lib/browser/shed.hpp"
#include "lib/event_queue.hpp"

namespace hfm::shell {

namespace {

constexpr auto kSseHeartbeat = std::chrono::seconds(15);
// Connections over the cap held at once to be answered; a small cap still leaves room
// for those whose close the shedding thread has not seen yet.
constexpr std::size_t kMinShedPlaces = 16;
// A send that makes no progress for this long means the peer stopped reading.
constexpr int kSendTimeoutSeconds = 30;
// How long a stop waits for the answers already under way.
constexpr auto kStopDrain = std::chrono::seconds(5);

// The standard reason phrase of a status this server sends.
std::string_view reason_phrase(int status) { return http::reason_phrase(status).value_or("Unknown"); }

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `a` then `b` with as few system calls as the socket allows, neither copied.
bool send_two(int fd, std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    iovec parts[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
    msghdr msg{};
    msg.msg_iov = a.empty() ? parts + 1 : parts;
    msg.msg_iovlen = a.empty() ? 1 : 2;
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto sent = static_cast<std::size_t>(n);
    const std::size_t from_a = std::min(sent, a.size());
    a.remove_prefix(from_a);
    b.remove_prefix(sent - from_a);
  }
  return true;
}

struct Response {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::shared_ptr<const std::string> shared_body;  // when set, the body (a file of the page)
  Pieces pieces;                                   // when set, the body, sent chunked
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;

  std::string_view body_text() const { return shared_body ? std::string_view(*shared_body) : body; }
};

// The status line and headers, with the blank line.
std::string render_head(const Response& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " ";
  out += reason_phrase(r.status);
  out += "\r\nContent-Type: " + r.content_type;
  if (r.pieces) {
    out += "\r\nTransfer-Encoding: chunked";
  } else {
    out += "\r\nContent-Length: " + std::to_string(r.body_text().size());
  }
  out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer";
  for (const auto& [k, v] : r.headers) out += "\r\n" + k + ": " + v;
  if (r.close) out += "\r\nConnection: close";
  out += "\r\n\r\n";
  return out;
}

std::string render(const Response& r) {
  std::string out = render_head(r);
  out += r.body_text();
  return out;
}

// A piece is sent once it holds this much, so that encoding and sending take turns in
// steps that stay in the caches.
constexpr std::size_t kChunkBytes = 256 * 1024;

// The answer as its producer makes it, in chunks, adding their bytes to `sent`; false when
// the peer went away.
bool send_pieces(int fd, const Pieces& next, std::size_t& sent) {
  std::string piece;
  piece.reserve(kChunkBytes + kChunkBytes / 2);
  bool more = true;
  while (more) {
    piece.clear();
    while ((more = next(piece)) && piece.size() < kChunkBytes) {
    }
    if (piece.empty()) continue;
    char size_line[24];
    const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    sent += piece.size();
    piece += "\r\n";
    if (!send_two(fd, std::string_view(size_line, static_cast<std::size_t>(n)), piece)) return false;
  }
  return send_all(fd, "0\r\n\r\n");
}

// The response: its head, then its body (nothing but the head for HEAD); `sent` is the
// size of the body made.
bool send_response(int fd, const Response& r, bool head_only, std::size_t& sent) {
  const std::string head = render_head(r);
  if (head_only) return send_all(fd, head);
  if (!r.pieces) {
    if (!r.shared_body) sent = r.body.size();  // the page's files stay cached
    return send_two(fd, head, r.body_text());
  }
  return send_all(fd, head) && send_pieces(fd, r.pieces, sent);
}

Response plain(int status, std::string body, bool close = false) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.close = close;
  return r;
}

}  // namespace

// Text of one JSON string (for the rejection body).
std::string json_quote(std::string_view text);

struct BrowserServer::Impl : std::enable_shared_from_this<BrowserServer::Impl> {
  CommandSink& commands;
  FileLookup files;
  PolicyBuilder policy_builder;
  std::string token;
  std::string policy;

  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  std::unique_ptr<Shedder> shed;  // made and used by the acceptor; stopped after it

  std::mutex mu;
  std::condition_variable cv;  // connection count changes, stop
  bool stopping = false;
  bool closing = false;  // begin_stop: no new connection or request is taken
  bool stop_called = false;
  std::size_t answering = 0;  // requests read before closing whose answer is not sent yet
  std::set<int> open_fds;
  std::size_t live_connections = 0;

  struct Subscriber {
    EventQueue queue;  // bounded: a reader that stops reading loses events, not memory
  };
  std::set<Subscriber*> subscribers;  // guarded by mu; waits use cv

  BrowserLimits limits;

  Impl(CommandSink& c, FileLookup f, PolicyBuilder p, std::string t, BrowserLimits l)
      : commands(c), files(std::move(f)), policy_builder(std::move(p)), token(std::move(t)), limits(l) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        const bool exhausted = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        std::unique_lock lock(mu);
        if (stopping || !exhausted) return;
        // Out of descriptors: wait for connections to end, without holding the lock.
        cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping; });
        continue;
      }
      bool over_limit = false;
      {
        std::lock_guard lock(mu);
        if (stopping) {
          ::close(fd);
          return;
        }
        over_limit = live_connections >= limits.max_connections;
        if (!over_limit) {
          open_fds.insert(fd);
          ++live_connections;
        }
      }
      if (over_limit) {
        // Shed rather than queue: answered 503 once its head is read, off this thread.
        if (!shed) {
          shed = std::make_unique<Shedder>(std::max(limits.max_connections, kMinShedPlaces),
                                           limits.max_header_bytes, limits.idle_timeout,
                                           render(plain(503, "Service Unavailable", true)));
        }
        shed->take(fd);
        continue;
      }
      timeval tv{kSendTimeoutSeconds, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (!start_connection_thread(fd)) {
        // Out of threads: drop this connection, keep accepting.
        finish_connection(fd);
      }
    }
  }

  // A detached thread per connection, started with pthread_create so that running out of
  // threads is a return code here rather than an exception unwinding a half-built thread.
  struct ConnectionStart {
    std::shared_ptr<Impl> self;
    int fd;
  };
  static void* run_connection(void* arg) {
    std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(arg));
    start->self->serve_connection(start->fd);
    return nullptr;
  }
  bool start_connection_thread(int fd) {
    auto start = std::make_unique<ConnectionStart>(ConnectionStart{shared_from_this(), fd});
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &Impl::run_connection, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    start.release();
    return true;
  }

  // Decided from the head alone: a body is read only for a call that carries the token.
  Admission admit(const Request& req) const {
    if (auto host = req.header("host"); !host) {
      return {400};
    } else if (!host_allowed(*host)) {
      return {421};
    }
    if (!origin_allowed(req)) return {403};
    if (req.method == "POST" && req.path().substr(0, 5) == "/ipc/") {
      if (!bearer_ok(req)) return {401};
      return {0, true};
    }
    return {};
  }

  void serve_connection(int fd) {
    RequestReader reader(limits.max_header_bytes, limits.max_body_bytes, limits.idle_timeout);
    reader.set_admission([this](const Request& req) { return admit(req); });
    std::size_t sent = 0;  // the body of the last answer
    for (;;) {
      ReadOutcome got = reader.next(fd);
      if (got.kind == ReadOutcome::Closed) break;
      if (got.kind == ReadOutcome::Failed) {
        send_all(fd, render(plain(got.status, std::string(reason_phrase(got.status)), true)));
        break;
      }
      const Request& req = got.request;
      if (req.method == "GET" && req.path() == "/events") {
        serve_events(fd, req);
        break;
      }
      if (!begin_answer()) {
        send_all(fd, render(plain(503, "Service Unavailable", true)));
        break;
      }
      Response res = handle(req);
      if (req.wants_close() || req.body_unread) res.close = true;
      sent = 0;
      const bool go_on = send_response(fd, res, req.method == "HEAD", sent) && !res.close;
      end_answer();
      res = Response{};  // the answer's data is freed before its memory is given back
      if (!go_on) break;
      memory::after_answer(sent);  // the client has the whole answer already
      sent = 0;
    }
    // The close ends the client's wait, so it comes before the memory is given back.
    finish_connection(fd);
    memory::after_answer(sent);
  }

  bool begin_answer() {
    std::lock_guard lock(mu);
    if (closing) return false;
    ++answering;
    return true;
  }
  void end_answer() {
    std::lock_guard lock(mu);
    --answering;
    cv.notify_all();
  }

  void finish_connection(int fd) {
    std::lock_guard lock(mu);
    open_fds.erase(fd);
    ::close(fd);
    --live_connections;
    cv.notify_all();
  }

  // An Origin header, when present, must be this server's own origin: pages of other
  // sites must not drive the core even if they guessed the port.
  bool origin_allowed(const Request& req) const {
    auto o = req.header("origin");
    return !o || *o == origin();
  }

  // 127.0.0.1:PORT or localhost:PORT (the name in any case): a page reached under another
  // name (DNS rebinding) is not this server's page.
  bool host_allowed(std::string_view host) const {
    const std::string suffix = ":" + std::to_string(port);
    if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || ascii::iequals(name, "localhost");
  }

  bool bearer_ok(const Request& req) const {
    auto auth = req.header("authorization");
    if (!auth) return false;
    std::string_view v = *auth;
    constexpr std::string_view kPrefix = "Bearer ";
    if (v.size() < kPrefix.size() || v.substr(0, kPrefix.size()) != kPrefix) return false;
    return tokens_equal(v.substr(kPrefix.size()), token);
  }

  Response handle(const Request& req) {
    if (!origin_allowed(req)) return plain(403, "Forbidden");
    const std::string_view path = req.path();
    constexpr std::string_view kIpc = "/ipc/";
    if (path.substr(0, kIpc.size()) == kIpc) {
      if (req.method != "POST") return with_allow(plain(405, "Method Not Allowed"), "POST");
      if (!bearer_ok(req)) return plain(401, "Unauthorized");
      return call_command(std::string(path.substr(kIpc.size())), req);
    }
    if (req.method != "GET" && req.method != "HEAD") return plain(404, "Not Found");
    ServedFile file = files(path == "/" ? std::string_view("/index.html") : path);
    if (!file.content) return plain(404, "Not Found");
    Response r;
    r.content_type = file.mime;
    r.shared_body = std::move(file.content);
    r.headers.emplace_back("Content-Security-Policy", policy);
    return r;
  }

  static Response with_allow(Response r, std::string methods) {
    r.headers.emplace_back("Allow", std::move(methods));
    return r;
  }

  Response call_command(std::string name, const Request& req) {
    struct Answer {
      bool ok = false;
      std::string text;
      Pieces pieces;
    };
    struct Pending {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Answer> answer;
      void set(Answer a) {
        std::lock_guard lock(mu);
        if (answer) return;
        answer.emplace(std::move(a));
        cv.notify_all();
      }
    };
    auto pending = std::make_shared<Pending>();
    std::string args = req.body.empty() ? std::string("{}") : req.body;
    Reply whole = [pending](bool ok, std::string json) { pending->set(Answer{ok, std::move(json), {}}); };
    // Chunked bodies are HTTP/1.1 only; a 1.0 client gets the answer joined.
    if (req.version == "HTTP/1.1") {
      commands.invoke_in_pieces(std::move(name), std::move(args), std::move(whole), [pending](Pieces p) {
        pending->set(Answer{true, {}, std::move(p)});
      });
    } else {
      commands.invoke(std::move(name), std::move(args), std::move(whole));
    }
    std::unique_lock lock(pending->mu);
    while (!pending->answer) {
      pending->cv.wait_for(lock, std::chrono::milliseconds(200));
      if (!pending->answer && is_stopping()) return plain(503, "Service Unavailable", true);
    }
    Answer& a = *pending->answer;
    Response r;
    r.content_type = "application/json";
    if (a.pieces) {
      r.pieces = std::move(a.pieces);
    } else if (a.ok) {
      r.body = std::move(a.text);
    } else {
      r.status = 400;
      r.body = json_quote(a.text);
    }
    return r;
  }

  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  void serve_events(int fd, const Request& req) {
    if (!origin_allowed(req)) {
      send_all(fd, render(plain(403, "Forbidden", true)));
      return;
    }
    auto given = req.query_param("token");
    if (!given || !tokens_equal(*given, token)) {
      send_all(fd, render(plain(401, "Unauthorized", true)));
      return;
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: connected\n\n";
    Subscriber me;
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      subscribers.insert(&me);
    }
    bool alive = send_all(fd, head);
    std::unique_lock lock(mu);
    while (alive && !stopping) {
      if (me.queue.empty()) {
        if (cv.wait_for(lock, kSseHeartbeat) == std::cv_status::timeout && me.queue.empty()) {
          lock.unlock();
          alive = send_all(fd, ": ping\n\n");
          lock.lock();
        }
        continue;
      }
      std::deque<QueuedEvent> batch = me.queue.take_all();
      lock.unlock();
      std::string chunk;
      for (const QueuedEvent& e : batch) {
        chunk += "event: ";
        chunk += e.name;
        chunk += "\ndata: ";
        chunk += e.payload;  // compact JSON holds no raw line feed
        chunk += "\n\n";
      }
      alive = send_all(fd, chunk);
      lock.lock();
    }
    subscribers.erase(&me);
  }

  void emit(std::string_view event, std::string payload) {
    std::lock_guard lock(mu);
    if (subscribers.empty()) return;
    std::size_t left = subscribers.size();
    for (Subscriber* s : subscribers) s->queue.push(event, --left == 0 ? std::move(payload) : payload);
    cv.notify_all();
  }

  void begin_stop() {
    std::lock_guard lock(mu);
    if (closing) return;
    closing = true;
    if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
    cv.notify_all();
  }

  void stop() {
    begin_stop();
    {
      std::unique_lock lock(mu);
      if (stop_called) return;
      stop_called = true;
      cv.wait_for(lock, kStopDrain, [&] { return answering == 0; });
      stopping = true;
      if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
      for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
      cv.notify_all();
    }
    if (acceptor.joinable()) acceptor.join();
    if (shed) shed->stop();
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return live_connections == 0; });
    if (listen_fd >= 0) {
      ::close(listen_fd);
      listen_fd = -1;
    }
  }
};

BrowserServer::BrowserServer(CommandSink& commands, FileLookup files, PolicyBuilder policy, std::string token,
                             BrowserLimits limits)
    : impl_(std::make_shared<Impl>(commands, std::move(files), std::move(policy), std::move(token), limits)) {
}

BrowserServer::~BrowserServer() { stop(); }

Result<std::uint16_t> BrowserServer::start(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(std::string("Failed to open socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    std::string m =
        std::string("Failed to listen on 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return err(std::move(m));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->policy = impl_->policy_builder(impl_->origin());
  impl_->acceptor = std::thread([impl = impl_] { impl->accept_loop(); });
  return impl_->port;
}

void BrowserServer::begin_stop() { impl_->begin_stop(); }
void BrowserServer::stop() { impl_->stop(); }
std::uint16_t BrowserServer::port() const { return impl_->port; }
std::string BrowserServer::origin() const { return impl_->origin(); }
std::string BrowserServer::page_url() const { return impl_->origin() + "/#token=" + impl_->token; }
void BrowserServer::emit(std::string_view event, std::string payload_json) {
  impl_->emit(event, std::move(payload_json));
}

Result<std::string> make_session_token() {
  auto token = codec::random_hex(32);
  if (!token.ok()) return err("Failed to generate a session token");
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace hfm::shell
