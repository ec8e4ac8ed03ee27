#pragma once
// The endpoint's TLS identity: a fresh Ed25519 key in a self-signed certificate, and the
// TLS 1.3 sessions QUIC runs on. Internal to the endpoint layer.
#include <gnutls/gnutls.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/p2p/addr.hpp"

namespace hfm::p2pnet {

class Identity {
 public:
  static Result<std::unique_ptr<Identity>> generate();
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  const EndpointId& id() const { return id_; }
  // The Ed25519 signature (64 bytes) of `message` with the endpoint's key.
  std::string sign(std::string_view message) const;
  // The X25519 secret of the same key, for sealed boxes between peers.
  std::array<unsigned char, 32> box_secret() const;
  // A server session offering only `alpns` (mandatory); `ptr` is the session pointer.
  Result<gnutls_session_t> server_session(const std::vector<std::string>& alpns, void* ptr) const;
  // A client session asking for `alpn`; `verify` decides on the peer's certificate.
  Result<gnutls_session_t> client_session(std::string_view alpn, gnutls_certificate_verify_function* verify,
                                          void* ptr) const;

 private:
  Identity() = default;
  EndpointId id_{};
  std::array<unsigned char, 64> signing_key_{};  // libsodium's form: seed and public key
  gnutls_x509_privkey_t key_ = nullptr;
  gnutls_x509_crt_t crt_ = nullptr;
  gnutls_certificate_credentials_t server_cred_ = nullptr;
  gnutls_certificate_credentials_t client_cred_ = nullptr;
};

// The Ed25519 key of the peer's certificate, if it has one.
bool peer_ed25519_key(gnutls_session_t session, EndpointId& out);

}  // namespace hfm::p2pnet
