#include "foundation/p2p/relay_wire.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace hfm::p2pnet::relay {

namespace {

constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

void set_timeouts(int fd, Millis limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Writes never raise SIGPIPE: a relay that went away is a failed write, not a dead process.
ssize_t push_vec(gnutls_transport_ptr_t ptr, const giovec_t* iov, int count) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(reinterpret_cast<const iovec*>(iov));
  msg.msg_iovlen = static_cast<std::size_t>(count);
  return ::sendmsg(static_cast<int>(reinterpret_cast<std::intptr_t>(ptr)), &msg, MSG_NOSIGNAL);
}

void use_socket(gnutls_session_t s, int fd) {
  gnutls_transport_set_int(s, fd);
  gnutls_transport_set_vec_push_function(s, push_vec);
}

Error tls_error(const char* what, int rv) { return err(std::string(what) + ": " + gnutls_strerror(rv)); }

}  // namespace

Result<std::unique_ptr<TlsStream>> TlsStream::client(int fd, const std::string& host,
                                                     const std::string& ca_file, Millis limit) {
  std::unique_ptr<TlsStream> t(new TlsStream(fd));
  int rv = gnutls_certificate_allocate_credentials(&t->own_cred_);
  if (rv == 0) rv = gnutls_certificate_set_x509_system_trust(t->own_cred_) < 0 ? -1 : 0;
  if (rv == 0 && !ca_file.empty()) {
    rv = gnutls_certificate_set_x509_trust_file(t->own_cred_, ca_file.c_str(), GNUTLS_X509_FMT_PEM) < 0 ? -1
                                                                                                        : 0;
  }
  if (rv != 0) return err("failed to load the trusted certificates");
  rv = gnutls_init(&t->session_, GNUTLS_CLIENT);
  if (rv == 0) rv = gnutls_priority_set_direct(t->session_, kPriority, nullptr);
  if (rv == 0) rv = gnutls_credentials_set(t->session_, GNUTLS_CRD_CERTIFICATE, t->own_cred_);
  if (rv == 0) rv = gnutls_server_name_set(t->session_, GNUTLS_NAME_DNS, host.data(), host.size());
  if (rv < 0) return tls_error("failed to set up TLS", rv);
  gnutls_session_set_verify_cert(t->session_, host.c_str(), 0);
  use_socket(t->session_, fd);
  set_timeouts(fd, limit);
  do {
    rv = gnutls_handshake(t->session_);
  } while (rv < 0 && gnutls_error_is_fatal(rv) == 0);
  if (rv < 0) return tls_error("TLS handshake with the relay failed", rv);
  set_timeouts(fd, Millis(0));
  return t;
}

Result<std::unique_ptr<TlsStream>> TlsStream::server(int fd, gnutls_certificate_credentials_t cred,
                                                     Millis limit) {
  std::unique_ptr<TlsStream> t(new TlsStream(fd));
  int rv = gnutls_init(&t->session_, GNUTLS_SERVER);
  if (rv == 0) rv = gnutls_priority_set_direct(t->session_, kPriority, nullptr);
  if (rv == 0) rv = gnutls_credentials_set(t->session_, GNUTLS_CRD_CERTIFICATE, cred);
  if (rv < 0) return tls_error("failed to set up TLS", rv);
  use_socket(t->session_, fd);
  set_timeouts(fd, limit);
  do {
    rv = gnutls_handshake(t->session_);
  } while (rv < 0 && gnutls_error_is_fatal(rv) == 0);
  if (rv < 0) return tls_error("TLS handshake failed", rv);
  return t;
}

TlsStream::~TlsStream() {
  if (session_) gnutls_deinit(session_);
  if (own_cred_) gnutls_certificate_free_credentials(own_cred_);
  if (fd_ >= 0) ::close(fd_);
}

void TlsStream::shut_down() { ::shutdown(fd_, SHUT_RDWR); }

Status TlsStream::write_all(std::string_view bytes) {
  std::lock_guard lock(write_mu_);
  while (!bytes.empty()) {
    ssize_t n = gnutls_record_send(session_, bytes.data(), bytes.size());
    if (n == GNUTLS_E_INTERRUPTED || n == GNUTLS_E_AGAIN) continue;
    if (n <= 0) return err("relay connection lost");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status TlsStream::read_exact(void* out, std::size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t k = gnutls_record_recv(session_, p, n);
    if (k == GNUTLS_E_INTERRUPTED || k == GNUTLS_E_AGAIN) continue;
    if (k <= 0) return err("relay connection lost");
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return {};
}

Result<std::string> TlsStream::read_line(std::size_t limit) {
  std::string line;
  while (line.size() < limit) {
    char c;
    HFM_TRY_STATUS(read_exact(&c, 1));
    line += c;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
      line.resize(line.size() - 2);
      return line;
    }
  }
  return err("line too long");
}

std::string frame(Frame type, std::string_view a, std::string_view b) {
  std::string out;
  auto len = static_cast<std::uint32_t>(a.size() + b.size());
  out.reserve(5 + len);
  out += static_cast<char>(type);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((len >> shift) & 0xff);
  out.append(a);
  out.append(b);
  return out;
}

Status TlsStream::write_message(Frame type, std::string_view a, std::string_view b) {
  return write_all(frame(type, a, b));
}

Result<Message> TlsStream::read_message() {
  unsigned char head[5];
  HFM_TRY_STATUS(read_exact(head, sizeof head));
  std::uint32_t len = (std::uint32_t{head[1]} << 24) | (std::uint32_t{head[2]} << 16) |
                      (std::uint32_t{head[3]} << 8) | head[4];
  if (len > kMaxFrame) return err("relay frame too large");
  Message m;
  m.type = static_cast<Frame>(head[0]);
  m.payload.resize(len);
  HFM_TRY_STATUS(read_exact(m.payload.data(), len));
  return m;
}

std::string auth_message(std::string_view nonce) {
  return std::string(kAuthDomain) + '\0' + std::string(nonce);
}

bool verify_auth(const EndpointId& key, std::string_view signature, std::string_view nonce) {
  if (signature.size() != crypto_sign_BYTES || sodium_init() < 0) return false;
  std::string msg = auth_message(nonce);
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                                     key.data()) == 0;
}

Result<int> dial_tcp(const std::string& host, std::uint16_t port, Millis limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rv = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rv != 0) return err(std::string("cannot resolve ") + host + ": " + gai_strerror(rv));
  std::string why = "no address";
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    set_timeouts(fd, limit);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      freeaddrinfo(list);
      int one = 1;  // datagrams go out as they come, not batched behind Nagle's delay
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      set_timeouts(fd, Millis(0));
      return fd;
    }
    why = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(list);
  return err("cannot connect to " + host + ": " + why);
}

std::string take_frames(std::deque<std::string>& queue) {
  std::string out = std::move(queue.front());
  queue.pop_front();
  while (!queue.empty() && out.size() + queue.front().size() <= 64 * 1024) {
    out += queue.front();
    queue.pop_front();
  }
  return out;
}

}  // namespace hfm::p2pnet::relay
