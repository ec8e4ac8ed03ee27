/*
 * Connects to a relay over TCP, wraps a socket in TLS and packs and unpacks the protocol's frames.
 * When dialling, dial_tcp resolves the host and returns a connected descriptor, which
 * TlsStream::client takes over for the handshake; write_message and read_message then work on the
 * stream. take_message and parse_upgrade_head parse bytes the caller has already buffered and
 * touch no socket. One Cut and one deadline can run through lookup, connect and handshake, so
 * another thread or the clock can end whichever step is under way.
 */
#include "foundation/p2p/relay_wire.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/url/guards.hpp"

namespace hfm::p2pnet::relay {

namespace {

// Together with kMaxHeaders this bounds a complete head: 65 lines of at most 4,098 bytes with
// their line ends, plus the closing empty line, make 266,372 bytes.
constexpr std::size_t kMaxHeadLine = 4096;
constexpr int kMaxHeaders = 64;
// How often a name lookup in progress looks at its deadline and its cut.
constexpr Millis kLookupSlice{50};

// Clamped at zero and rounded down to whole milliseconds, so 0.9 ms left already counts as
// expired.
Millis time_to(Clock::time_point deadline) {
  return std::max(Millis(0), std::chrono::duration_cast<Millis>(deadline - Clock::now()));
}

// Needs at least 5 readable bytes. The unsigned casts keep bytes above 0x7f from being
// sign-extended: 04 00 00 01 2c gives 0x012c, a payload of 300 bytes.
std::uint32_t payload_length(const char* head) {
  const auto* h = reinterpret_cast<const unsigned char*>(head);
  return (std::uint32_t{h[1]} << 24) | (std::uint32_t{h[2]} << 16) | (std::uint32_t{h[3]} << 8) | h[4];
}

// Splits the limit into seconds and microseconds: 2,500 ms becomes 2 s and 500,000 us. When it
// runs out, the blocked call returns EAGAIN, which GnuTLS reports as GNUTLS_E_AGAIN; the read,
// write and handshake loops rely on that.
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
  // The transport pointer is the descriptor number itself, as use_socket stored it, not an
  // address.
  return ::sendmsg(static_cast<int>(reinterpret_cast<std::intptr_t>(ptr)), &msg, MSG_NOSIGNAL);
}

}  // namespace

void use_socket(gnutls_session_t s, int fd) {
  // Only the sending side is replaced; receiving stays with GnuTLS's default function, which reads
  // from the same descriptor.
  gnutls_transport_set_int(s, fd);
  gnutls_transport_set_vec_push_function(s, push_vec);
}

namespace {

Error tls_error(const char* what, int rv) { return err(std::string(what) + ": " + gnutls_strerror(rv)); }

}  // namespace

// Takes over `fd` at once: on every failure below, the stream's destructor releases `cut` and
// closes the socket, so the caller must not close it again. `cut` has to outlive the stream, which
// keeps a pointer to it.
Result<std::unique_ptr<TlsStream>> TlsStream::client(int fd, const std::string& host,
                                                     const std::string& ca_file, Clock::time_point deadline,
                                                     Cut& cut) {
  std::unique_ptr<TlsStream> t(new TlsStream(fd));
  t->cut_ = &cut;
  int rv = gnutls_certificate_allocate_credentials(&t->own_cred_);
  // The trust functions return the number of certificates loaded, so a positive result is success
  // and is folded to 0 for the chain of checks.
  if (rv == 0) rv = gnutls_certificate_set_x509_system_trust(t->own_cred_) < 0 ? -1 : 0;
  if (rv == 0 && !ca_file.empty()) {
    rv = gnutls_certificate_set_x509_trust_file(t->own_cred_, ca_file.c_str(), GNUTLS_X509_FMT_PEM) < 0 ? -1
                                                                                                        : 0;
  }
  if (rv != 0) return err("failed to load the trusted certificates");
  rv = gnutls_init(&t->session_, GNUTLS_CLIENT);
  if (rv == 0) rv = gnutls_priority_set_direct(t->session_, kTlsPriority, nullptr);
  if (rv == 0) rv = gnutls_credentials_set(t->session_, GNUTLS_CRD_CERTIFICATE, t->own_cred_);
  if (rv == 0) rv = gnutls_server_name_set(t->session_, GNUTLS_NAME_DNS, host.data(), host.size());
  if (rv < 0) return tls_error("failed to set up TLS", rv);
  // This makes GnuTLS check the chain and the host name during the handshake, so it must be set
  // before handshake() runs; a mismatch then fails the handshake.
  gnutls_session_set_verify_cert(t->session_, host.c_str(), 0);
  use_socket(t->session_, fd);
  HFM_TRY_STATUS(t->handshake(deadline, "TLS handshake with the relay failed"));
  return t;
}

Result<std::unique_ptr<TlsStream>> TlsStream::client(int fd, const std::string& host,
                                                     const std::string& ca_file, Millis limit) {
  Cut none;
  HFM_TRY(auto t, client(fd, host, ca_file, Clock::now() + limit, none));
  // `none` dies with this call, so the stream must drop its pointer before it is returned. On
  // failure the inner call has already destroyed the stream while `none` was still alive.
  t->cut_ = nullptr;
  return t;
}

// `cred` is borrowed: own_cred_ stays null and the destructor does not free it. GnuTLS keeps a
// reference to it, so it must outlive the stream. As in client(), `fd` is closed on failure.
Result<std::unique_ptr<TlsStream>> TlsStream::server(int fd, gnutls_certificate_credentials_t cred,
                                                     Millis limit) {
  std::unique_ptr<TlsStream> t(new TlsStream(fd));
  int rv = gnutls_init(&t->session_, GNUTLS_SERVER);
  if (rv == 0) rv = gnutls_priority_set_direct(t->session_, kTlsPriority, nullptr);
  if (rv == 0) rv = gnutls_credentials_set(t->session_, GNUTLS_CRD_CERTIFICATE, cred);
  if (rv < 0) return tls_error("failed to set up TLS", rv);
  use_socket(t->session_, fd);
  HFM_TRY_STATUS(t->handshake(Clock::now() + limit, "TLS handshake failed"));
  return t;
}

// Non-fatal results repeat the call. GNUTLS_E_AGAIN means that a socket time-out ran out, and it
// is repeated only while the deadline leaves time; a peer sending a byte now and then still meets
// this check only when a wait times out.
Status TlsStream::handshake(Clock::time_point deadline, const char* failure) {
  set_deadline(deadline);
  int rv;
  do {
    rv = gnutls_handshake(session_);
  } while (rv < 0 && gnutls_error_is_fatal(rv) == 0 && (rv != GNUTLS_E_AGAIN || time_left()));
  set_deadline(std::nullopt);
  if (rv == GNUTLS_E_AGAIN) return err(std::string(failure) + ": " + std::string(kTimedOut));
  if (rv < 0) return tls_error(failure, rv);
  return {};
}

void TlsStream::set_deadline(std::optional<Clock::time_point> deadline) {
  deadline_ = deadline;
  // A zero time-out is none at all: a deadline that has passed still gets the shortest one.
  set_timeouts(fd_, deadline ? std::max(Millis(1), time_to(*deadline)) : Millis(0));
}

// Re-arms the socket with the remainder, so a wait that ended slightly early is followed by a
// shorter one instead of a full new limit. Without a deadline it always allows another try.
bool TlsStream::time_left() {
  if (!deadline_) return true;
  Millis left = time_to(*deadline_);
  if (left.count() == 0) return false;
  set_timeouts(fd_, left);
  return true;
}

// The session goes before the credentials it refers to. Members may still be null here, since a
// stream whose set-up failed half way is destroyed the same way.
TlsStream::~TlsStream() {
  if (session_) gnutls_deinit(session_);
  if (own_cred_) gnutls_certificate_free_credentials(own_cred_);
  if (cut_) cut_->release();
  if (fd_ >= 0) ::close(fd_);
}

// Shuts the socket down without closing it: the number stays owned until the destructor, so a
// blocked reader cannot end up on a reused descriptor.
void TlsStream::shut_down() { ::shutdown(fd_, SHUT_RDWR); }

// The lock is held for the whole buffer, so frames from several writers do not interleave. A retry
// passes the same bytes again, as GnuTLS requires after an interrupted send. After a failure part
// of the buffer may already have been sent, so the stream can no longer be used for framing.
Status TlsStream::write_all(std::string_view bytes) {
  std::lock_guard lock(write_mu_);
  while (!bytes.empty()) {
    ssize_t n = gnutls_record_send(session_, bytes.data(), bytes.size());
    if (n == GNUTLS_E_INTERRUPTED) continue;
    if (n == GNUTLS_E_AGAIN) {
      if (time_left()) continue;
      return err(std::string(kTimedOut));
    }
    if (n <= 0) return err("relay connection lost");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Loops because one TLS record may hold less than `n` bytes. An orderly end of the connection (0)
// is an error too, as the caller still expects bytes; with `n` zero it succeeds without reading.
Status TlsStream::read_exact(void* out, std::size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t k = gnutls_record_recv(session_, p, n);
    if (k == GNUTLS_E_INTERRUPTED) continue;
    if (k == GNUTLS_E_AGAIN) {
      if (time_left()) continue;
      return err(std::string(kTimedOut));
    }
    if (k <= 0) return err("relay connection lost");
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return {};
}

// Reads byte by byte so that nothing after the line end is consumed; those bytes belong to the
// next reader. The limit counts the line end: with 5, "abc\r\n" passes and "abcd\r\n" fails.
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

// A 32-byte key and a 300-byte datagram give a length of 332, written as 00 00 01 4c, and a frame
// of 337 bytes. The receiving functions here refuse payloads above kMaxFrame, so a and b together
// must stay within it.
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
  char head[5];
  HFM_TRY_STATUS(read_exact(head, sizeof head));
  std::uint32_t len = payload_length(head);
  // Checked before the payload is allocated, so a length field cannot ask for up to 4 GiB.
  if (len > kMaxFrame) return err("relay frame too large");
  Message m;
  m.type = static_cast<Frame>(head[0]);
  m.payload.resize(len);
  HFM_TRY_STATUS(read_exact(m.payload.data(), len));
  return m;
}

// `bytes` moves forward only when a whole frame is taken, so the caller can append more and call
// again. A Ping takes 13 bytes: with 12 there are 7 after the head, fewer than 8, and nothing is
// taken.
Result<std::optional<Message>> take_message(std::string_view& bytes) {
  if (bytes.size() < 5) return std::optional<Message>();
  std::uint32_t len = payload_length(bytes.data());
  if (len > kMaxFrame) return err("relay frame too large");
  if (bytes.size() - 5 < len) return std::optional<Message>();
  Message m{static_cast<Frame>(bytes[0]), std::string(bytes.substr(5, len))};
  bytes.remove_prefix(5 + len);
  return std::optional<Message>(std::move(m));
}

// Keeps no state between calls: the caller passes the buffer from its start each time, and an
// unfinished head comes back with `complete` false. An empty buffer is merely incomplete, "GE" may
// still become a GET, and "PO" fails at once.
Result<UpgradeHead> parse_upgrade_head(std::string_view bytes) {
  constexpr std::string_view kGet = "GET ";
  // Refused as soon as the first bytes show it is something else.
  if (bytes.substr(0, kGet.size()) != kGet.substr(0, std::min(bytes.size(), kGet.size()))) {
    return err("not an upgrade request");
  }
  UpgradeHead head;
  std::size_t pos = 0;
  for (int line = 0; line <= kMaxHeaders + 1; ++line) {
    std::size_t eol = bytes.find("\r\n", pos);
    std::size_t length = (eol == std::string_view::npos ? bytes.size() : eol) - pos;
    // Applies to an unfinished line as well, so a client that sends no line end is refused once
    // the limit is passed.
    if (length > kMaxHeadLine) return err("line too long");
    if (eol == std::string_view::npos) return head;
    std::string_view text = bytes.substr(pos, length);
    if (line == 0 && text.size() < kGet.size()) return err("not an upgrade request");
    if (line > 0 && text.empty()) {
      head.complete = true;
      head.length = eol + 2;
      return head;
    }
    // Matches the protocol name anywhere in a header line, case-sensitively; the request line does
    // not count.
    if (line > 0 && text.find(kUpgrade) != std::string_view::npos) head.upgrade = true;
    pos = eol + 2;
  }
  return err("too many headers");
}

// A zero byte separates the domain from the nonce, and both sides must include it: 17 + 1 + 32
// bytes make 50 for a 32-byte nonce.
std::string auth_message(std::string_view nonce) {
  return std::string(kAuthDomain) + '\0' + std::string(nonce);
}

bool verify_auth(const EndpointId& key, std::string_view signature, std::string_view nonce) {
  // The length comes first because libsodium reads 64 signature bytes whatever the view's size.
  // sodium_init returns 1 when already initialised, so only a negative result is a failure.
  if (signature.size() != crypto_sign_BYTES || sodium_init() < 0) return false;
  std::string msg = auth_message(nonce);
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                                     key.data()) == 0;
}

// A cut is permanent, and release() does not undo it. On false nothing is registered and the
// caller still has to close `fd`.
bool Cut::hold(int fd) {
  std::lock_guard lock(mu_);
  if (cut_) return false;
  fd_ = fd;
  return true;
}

void Cut::release() {
  std::lock_guard lock(mu_);
  fd_ = -1;
}

void Cut::cut() {
  std::lock_guard lock(mu_);
  cut_ = true;
  // Done under the lock: release() has to wait for it, so the owner cannot close the descriptor
  // between the check and the shutdown.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Cut::is_cut() const {
  std::lock_guard lock(mu_);
  return cut_;
}

namespace {

// A name lookup of its own: glibc keeps writing into it until it ends, so one that
// cannot be cancelled is left to glibc rather than freed under it.
struct Lookup {
  // The request points into these strings and at `hints`, so the object must stay at one address
  // while the lookup runs; that is why it is allocated on the heap and not moved.
  std::string name, service;
  addrinfo hints{};
  gaicb request{};
};

// On success the caller owns the list and frees it with freeaddrinfo.
Result<addrinfo*> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                          const Cut& cut) {
  in6_addr numeric{};
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1 || inet_pton(AF_INET6, host.c_str(), &numeric) == 1) {
    addrinfo hints{};  // an address as it is: nothing to look up, nothing to wait for
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rv = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rv != 0) return err("cannot resolve " + host + ": " + gai_strerror(rv));
    return list;
  }
  auto lookup = std::make_unique<Lookup>();
  lookup->name = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (int rv = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rv != 0) {
    return err("cannot resolve " + host + ": " + gai_strerror(rv));
  }
  while (gai_error(&lookup->request) == EAI_INPROGRESS) {
    // With 120 ms left the waits are 50, 50 and 20 ms, so a cut is noticed within about one slice.
    // The cap also keeps the nanoseconds below one second, as timespec requires.
    Millis slice = std::min(kLookupSlice, time_to(deadline));
    if (slice.count() == 0 || cut.is_cut()) {
      if (gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
        (void)lookup.release();
      } else if (lookup->request.ar_result) {
        freeaddrinfo(lookup->request.ar_result);
      }
      return err("cannot resolve " + host + ": " + std::string(kTimedOut));
    }
    timespec wait{0, static_cast<long>(slice.count()) * 1000000L};
    (void)gai_suspend(list, 1, &wait);
  }
  if (int rv = gai_error(&lookup->request); rv != 0) {
    return err("cannot resolve " + host + ": " + gai_strerror(rv));
  }
  return lookup->request.ar_result;
}

bool is_public(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* ip = sa->sa_family == AF_INET6
                       ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)
                       : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  // An address that cannot be written as text counts as not public and is refused.
  if (!inet_ntop(sa->sa_family, ip, text, sizeof text)) return false;
  std::string_view address(text);
#ifdef HFM_TEST_SEAMS
  // HFM_TEST_PUBLIC_PEERS ("127.0.0.2,...") names the loopback addresses that stand for
  // public ones in tests.
  if (const char* peers = std::getenv("HFM_TEST_PUBLIC_PEERS")) {
    for (std::string_view rest = peers; !rest.empty();) {
      std::size_t comma = std::min(rest.find(','), rest.size());
      if (rest.substr(0, comma) == address) return true;
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
#endif
  return !url::is_local_or_private_address(address);
}

// Connects the non-blocking `fd` by `deadline`; an errno value.
int connect_by(int fd, const addrinfo& a, Clock::time_point deadline, const Cut& cut) {
  // An immediate connection skips the wait and goes straight to the mode change at the end.
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd, POLLOUT, 0};
    int left = static_cast<int>(std::min<long long>(time_to(deadline).count(), INT_MAX));
    int rv = ::poll(&p, 1, left);
    if (rv < 0) return errno;
    if (rv == 0) return ETIMEDOUT;
    // A cut shuts the socket down, which also wakes poll, so it is checked before the socket's own
    // error is read.
    if (cut.is_cut()) return ECANCELED;
    // POLLOUT reports a failed attempt as well as a successful one; SO_ERROR tells them apart.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    if (error != 0) return error;
  }
  // Back to blocking mode, because TlsStream relies on socket time-outs, which have no effect on a
  // non-blocking socket.
  return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 ? 0 : errno;
}

}  // namespace

// Tries the addresses in the resolver's order and reports the last reason recorded. On success the
// caller owns the descriptor.
Result<int> dial_tcp(const std::string& host, std::uint16_t port, Clock::time_point deadline, Cut& cut,
                     bool public_only) {
  HFM_TRY(addrinfo * list, resolve(host, port, deadline, cut));
  std::string why = "no address";
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (public_only && !is_public(a->ai_addr)) {
      why = "the relay's address is local or private";
      continue;
    }
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (!cut.hold(fd)) {
      ::close(fd);
      why = "the link was closed";
      break;
    }
    int error = connect_by(fd, *a, deadline, cut);
    if (error == 0) {
      freeaddrinfo(list);
      int one = 1;  // datagrams go out as they come, not batched behind Nagle's delay
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    why = std::strerror(error);
    cut.release();
    ::close(fd);
    // The deadline is shared by all addresses and a cut is final, so trying another would be
    // pointless; a refused connection, for example, moves on to the next address.
    if (error == ETIMEDOUT || error == ECANCELED) break;
  }
  freeaddrinfo(list);
  return err("cannot connect to " + host + ": " + why);
}

// The queue must not be empty. Frames stay whole: of 40,000, 20,000 and 10,000 bytes the first two
// are joined, since 70,000 would exceed 65,536. A first frame above the limit goes out alone.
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
