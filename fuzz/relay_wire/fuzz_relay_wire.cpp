// Feeds arbitrary bytes through a real TLS connection to the relay's reading side: the
// Upgrade request's lines, then frames until the stream fails.
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "foundation/p2p/relay_wire.hpp"

namespace {

namespace relay = hfm::p2pnet::relay;

// Clears the default protocol versions, then allows only TLS 1.3 and 1.2. The order matters, as
// GnuTLS applies the string from left to right.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// A throwaway self-signed ECDSA certificate, made once.
gnutls_certificate_credentials_t server_credentials() {
  // A static local is initialised once, even with several threads, so the cost of generating a key
  // is not paid for each input.
  static gnutls_certificate_credentials_t cred = [] {
    gnutls_x509_privkey_t key;
    gnutls_x509_crt_t crt;
    gnutls_x509_privkey_init(&key);
    gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    gnutls_x509_crt_init(&crt);
    gnutls_x509_crt_set_version(crt, 3);
    const unsigned char serial = 1;
    gnutls_x509_crt_set_serial(crt, &serial, 1);
    gnutls_x509_crt_set_activation_time(crt, 0);
    gnutls_x509_crt_set_expiration_time(crt, 4102444800);  // 2100
    gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "relay.test", 10);
    // The public key has to be in the certificate before it is signed. Passing `crt` as its own
    // issuer in the next call makes it self-signed.
    gnutls_x509_crt_set_key(crt, key);
    gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
    gnutls_certificate_credentials_t c;
    gnutls_certificate_allocate_credentials(&c);
    if (gnutls_certificate_set_x509_key(c, &crt, 1, key) < 0) std::abort();
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    return c;
  }();
  return cred;
}

// Holds no trusted authorities. GnuTLS checks the peer's certificate only when asked to, and
// send_as_client() does not ask, so the self-signed one is accepted.
gnutls_certificate_credentials_t client_credentials() {
  static gnutls_certificate_credentials_t cred = [] {
    gnutls_certificate_credentials_t c;
    gnutls_certificate_allocate_credentials(&c);
    return c;
  }();
  return cred;
}

// The peer: a TLS client that sends `bytes` and closes its side.
void send_as_client(int fd, const std::uint8_t* bytes, std::size_t size) {
  gnutls_session_t s;
  gnutls_init(&s, GNUTLS_CLIENT);
  gnutls_priority_set_direct(s, kPriority, nullptr);
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, client_credentials());
  gnutls_transport_set_int(s, fd);
  int rv;
  // Non-fatal results, such as a warning alert, repeat the handshake. A negative `rv` after the
  // loop therefore means it failed, and both the sending and the goodbye are skipped.
  do {
    rv = gnutls_handshake(s);
  } while (rv < 0 && gnutls_error_is_fatal(rv) == 0);
  // One TLS record carries at most 16384 bytes of plaintext, so 40000 bytes leave as 16384, 16384
  // and 7232. An empty input skips the loop and goes straight to closing.
  while (rv >= 0 && size > 0) {
    rv = static_cast<int>(gnutls_record_send(s, bytes, std::min<std::size_t>(size, 16384)));
    if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) continue;
    if (rv > 0) {
      bytes += rv;
      size -= static_cast<std::size_t>(rv);
    }
  }
  // GNUTLS_SHUT_WR sends the closing alert without waiting for the peer's, which the reading side
  // may never send.
  if (rv >= 0) gnutls_bye(s, GNUTLS_SHUT_WR);
  ::shutdown(fd, SHUT_WR);
  gnutls_deinit(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The server end can close while the client is still writing. The default SIGPIPE action would
  // then kill the whole fuzzer.
  std::signal(SIGPIPE, SIG_IGN);
  gnutls_global_init();
  server_credentials();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The client needs its own thread because both ends block during the handshake. It closes
  // fds[1]; fds[0] belongs to the stream.
  std::thread peer([&] {
    send_as_client(fds[1], data, size);
    ::close(fds[1]);
  });
  {
    auto tls = relay::TlsStream::server(fds[0], server_credentials(), hfm::p2pnet::Millis(5000));
    if (tls.ok()) {
      auto& stream = *tls.value();
      // As the relay reads a client: a request line, at most 64 header lines, then frames.
      auto line = stream.read_line(4096);
      bool ok = line.ok();
      // An empty line ends the headers, and a failed read clears `ok`, which ends the loop too.
      for (int i = 0; ok && i < 64; ++i) {
        auto h = stream.read_line(4096);
        ok = h.ok() && !h->empty();
        if (h.ok() && h->empty()) break;
      }
      // The cap bounds the work per input. A payload above the frame limit is the one finding that
      // aborts.
      for (int i = 0; i < 1024; ++i) {
        auto m = stream.read_message();
        if (!m.ok()) break;
        if (m->payload.size() > relay::kMaxFrame) std::abort();
      }
    }  // the stream closes its socket, also when the handshake failed
  }
  // The stream is already gone here, so a client blocked in a send gets an error instead of
  // waiting for a reader, and the join can finish.
  peer.join();
  return 0;
}
