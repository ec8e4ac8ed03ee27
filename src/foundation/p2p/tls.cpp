/*
 * Creates an endpoint's Ed25519 key and self-signed certificate, configures the GnuTLS sessions
 * that ngtcp2 drives, and reads the key out of a peer's certificate. generate() keeps the key in
 * two forms, one in GnuTLS for the certificate and one in libsodium for sign() and box_secret(),
 * and checks that they agree. Sessions refer to the credentials held by the Identity, so it must
 * outlive them; each session itself belongs to the caller, who ends it with gnutls_deinit.
 */
#include "foundation/p2p/tls.hpp"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <cstring>
#include <ctime>

namespace hfm::p2pnet {

namespace {

// TLS 1.3 only; no middlebox compatibility records inside QUIC.
constexpr const char* kPriority = "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3";
// Passed on as a C string through data(), which works because the view covers a whole literal with
// its terminating zero.
constexpr std::string_view kCertName = "CN=hfm-p2p";

Error tls_error(const char* what, int rv) { return err(std::string(what) + ": " + gnutls_strerror(rv)); }

// The entries point into `names`, which must stay alive and unchanged while they are used. The
// const_cast is there only because gnutls_datum_t has a non-const pointer.
std::vector<gnutls_datum_t> datums(const std::vector<std::string>& names) {
  std::vector<gnutls_datum_t> out;
  for (const auto& n : names) {
    out.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(n.data())),
                                 static_cast<unsigned>(n.size())});
  }
  return out;
}

// The client must have asked for one of our protocols; GnuTLS's mandatory flag alone
// lets a hello without the extension through.
int require_alpn(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  gnutls_datum_t selected{};
  // A negative result from the hook aborts the handshake. The hook runs after the client hello has
  // been processed, when the protocol has already been selected.
  return gnutls_alpn_get_selected_protocol(session, &selected) == 0 ? 0 : GNUTLS_E_NO_APPLICATION_PROTOCOL;
}

}  // namespace

// Any early return destroys the partly built Identity, whose destructor frees what exists so far.
Result<std::unique_ptr<Identity>> Identity::generate() {
  std::unique_ptr<Identity> id(new Identity());
  int rv = gnutls_x509_privkey_init(&id->key_);
  if (rv == 0) rv = gnutls_x509_privkey_generate(id->key_, GNUTLS_PK_EDDSA_ED25519, 0, 0);
  if (rv < 0) return tls_error("Failed to generate the endpoint key", rv);
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, k{};
  // `k` receives the private seed and `x` the public key; an Ed25519 key has no second coordinate,
  // hence the null.
  rv = gnutls_x509_privkey_export_ecc_raw(id->key_, &curve, &x, nullptr, &k);
  if (rv < 0) return tls_error("Failed to read the endpoint key", rv);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // The order matters: the sizes are checked before libsodium reads 32 seed bytes and before
  // anything is copied. libsodium then derives the public key from the seed, and it must equal the
  // one from GnuTLS, or the id and the signatures would belong to different keys.
  bool good = curve == GNUTLS_ECC_CURVE_ED25519 && x.size == id->id_.size() &&
              k.size == crypto_sign_SEEDBYTES && sodium_init() >= 0 &&
              crypto_sign_seed_keypair(pk, id->signing_key_.data(), k.data) == 0 &&
              std::memcmp(pk, x.data, sizeof pk) == 0;
  if (good) std::memcpy(id->id_.data(), x.data, x.size);
  // The seed is wiped before its buffer is freed, and this happens before `good` is tested so that
  // the failure path does it too.
  gnutls_memset(k.data, 0, k.size);
  gnutls_free(x.data);
  gnutls_free(k.data);
  if (!good) return err("Failed to read the endpoint key: not an Ed25519 key");

  rv = gnutls_x509_crt_init(&id->crt_);
  if (rv < 0) return tls_error("Failed to create the endpoint certificate", rv);
  unsigned char serial[16];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  // Clears the sign bit, since a certificate's serial number must be a positive integer: 0xf3
  // becomes 0x73.
  serial[0] &= 0x7f;
  std::time_t now = std::time(nullptr);
  const char* bad = nullptr;
  rv = gnutls_x509_crt_set_version(id->crt_, 3);
  if (rv == 0) rv = gnutls_x509_crt_set_serial(id->crt_, serial, sizeof serial);
  // Starting an hour in the past keeps the certificate valid for a peer whose clock is up to an
  // hour behind.
  if (rv == 0) rv = gnutls_x509_crt_set_activation_time(id->crt_, now - 3600);
  if (rv == 0) rv = gnutls_x509_crt_set_expiration_time(id->crt_, now + 10 * 365 * 24 * 3600L);
  if (rv == 0) rv = gnutls_x509_crt_set_dn(id->crt_, kCertName.data(), &bad);
  if (rv == 0) rv = gnutls_x509_crt_set_issuer_dn(id->crt_, kCertName.data(), &bad);
  if (rv == 0) rv = gnutls_x509_crt_set_key(id->crt_, id->key_);
  // The certificate is its own issuer. Signing comes last because the signature covers all the
  // fields set above.
  if (rv == 0) rv = gnutls_x509_crt_sign2(id->crt_, id->crt_, id->key_, GNUTLS_DIG_SHA512, 0);
  if (rv < 0) return tls_error("Failed to create the endpoint certificate", rv);

  rv = gnutls_certificate_allocate_credentials(&id->server_cred_);
  if (rv == 0) rv = gnutls_certificate_set_x509_key(id->server_cred_, &id->crt_, 1, id->key_);
  // No key is added to the client credentials, so an outgoing session has no certificate to
  // present.
  if (rv == 0) rv = gnutls_certificate_allocate_credentials(&id->client_cred_);
  if (rv < 0) return tls_error("Failed to set up TLS credentials", rv);
  return id;
}

// Ed25519 signatures are deterministic: the same message gives the same 64 bytes each time.
std::string Identity::sign(std::string_view message) const {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       signing_key_.data());
  return sig;
}

// Derived afresh on each call with the same result. The returned array is secret key material, and
// the caller's copy is not covered by the wipe in the destructor.
std::array<unsigned char, 32> Identity::box_secret() const {
  std::array<unsigned char, 32> out{};
  crypto_sign_ed25519_sk_to_curve25519(out.data(), signing_key_.data());
  return out;
}

Identity::~Identity() {
  // sodium_memzero is used because a plain memset before destruction could be optimised away.
  sodium_memzero(signing_key_.data(), signing_key_.size());
  if (client_cred_) gnutls_certificate_free_credentials(client_cred_);
  if (server_cred_) gnutls_certificate_free_credentials(server_cred_);
  if (crt_) gnutls_x509_crt_deinit(crt_);
  if (key_) gnutls_x509_privkey_deinit(key_);
}

Result<gnutls_session_t> Identity::server_session(const std::vector<std::string>& alpns, void* ptr) const {
  gnutls_session_t s = nullptr;
  // Session tickets are not sent automatically, and the EndOfEarlyData message is left out because
  // QUIC does not use it.
  int rv = gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return tls_error("Failed to start TLS", rv);
  auto names = datums(alpns);
  // Installs ngtcp2's callbacks, which carry handshake messages and secrets between GnuTLS and the
  // QUIC connection. With server precedence, the order of `alpns` decides when the client offers
  // several.
  if (ngtcp2_crypto_gnutls_configure_server_session(s) != 0 ||
      (rv = gnutls_priority_set_direct(s, kPriority, nullptr)) < 0 ||
      (rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, server_cred_)) < 0 ||
      (rv = gnutls_alpn_set_protocols(s, names.data(), static_cast<unsigned>(names.size()),
                                      GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE)) < 0) {
    gnutls_deinit(s);
    return tls_error("Failed to configure TLS", rv);
  }
  gnutls_handshake_set_hook_function(s, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, require_alpn);
  // ngtcp2's callbacks find their connection through this pointer, so it must refer to the
  // ngtcp2_crypto_conn_ref they expect and stay valid as long as the session.
  gnutls_session_set_ptr(s, ptr);
  return s;
}

Result<gnutls_session_t> Identity::client_session(std::string_view alpn,
                                                  gnutls_certificate_verify_function* verify,
                                                  void* ptr) const {
  gnutls_session_t s = nullptr;
  int rv = gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return tls_error("Failed to start TLS", rv);
  // Owns the name that `names` points into, so it must live until the protocols are set.
  std::vector<std::string> one{std::string(alpn)};
  auto names = datums(one);
  if (ngtcp2_crypto_gnutls_configure_client_session(s) != 0 ||
      (rv = gnutls_priority_set_direct(s, kPriority, nullptr)) < 0 ||
      (rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, client_cred_)) < 0 ||
      (rv = gnutls_alpn_set_protocols(s, names.data(), 1, GNUTLS_ALPN_MANDATORY)) < 0 ||
      (rv = gnutls_server_name_set(s, GNUTLS_NAME_DNS, "hfm-p2p", 7)) < 0) {
    gnutls_deinit(s);
    return tls_error("Failed to configure TLS", rv);
  }
  // The peer's certificate is not checked against any authority here; `verify` runs during the
  // handshake and accepts by returning 0.
  gnutls_session_set_verify_function(s, verify);
  gnutls_session_set_ptr(s, ptr);
  return s;
}

// Looks at the first certificate, the peer's own. `out` is written only when the result is true; a
// missing certificate, a parse failure or another key type gives false.
bool peer_ed25519_key(gnutls_session_t session, EndpointId& out) {
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
  if (!certs || n == 0) return false;
  gnutls_pubkey_t pub = nullptr;
  if (gnutls_pubkey_init(&pub) < 0) return false;
  bool ok = false;
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{};
  gnutls_x509_crt_t crt = nullptr;
  // The steps stop at the first failure, and `x` is allocated only by the last one, so it is freed
  // only inside this branch.
  if (gnutls_x509_crt_init(&crt) == 0 && gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_pubkey_import_x509(pub, crt, 0) == 0 &&
      gnutls_pubkey_export_ecc_raw(pub, &curve, &x, nullptr) == 0) {
    ok = curve == GNUTLS_ECC_CURVE_ED25519 && x.size == out.size();
    if (ok) std::memcpy(out.data(), x.data, x.size);
    gnutls_free(x.data);
  }
  if (crt) gnutls_x509_crt_deinit(crt);
  gnutls_pubkey_deinit(pub);
  return ok;
}

}  // namespace hfm::p2pnet
