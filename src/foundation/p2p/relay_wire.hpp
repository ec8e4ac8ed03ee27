#pragma once
// The relay protocol, shared by the relay server and the endpoints' relay links.
//
// TCP with TLS, then an HTTP/1.1 Upgrade to "hfm-relay/1", then frames of a type byte,
// a 32-bit big-endian length and the payload:
//   1 Nonce   server -> client: 32 random bytes
//   2 Auth    client -> server: the client's Ed25519 key (32) and its signature (64)
//             over kAuthDomain followed by the nonce
//   3 Info    server -> client: the client's address as the server saw it ("ip:port")
//   4 Send    client -> server: destination key (32) and one datagram
//   5 Recv    server -> client: source key (32) and one datagram
//   6 Gone    server -> client: a key the server has no client for (32)
//   7 Ping / 8 Pong: 8 opaque bytes echoed
// The relay sees only QUIC ciphertext; it forwards by key and drops when a queue is full.
#include <gnutls/gnutls.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/p2p/endpoint.hpp"

namespace hfm::p2pnet::relay {

inline constexpr std::string_view kUpgrade = "hfm-relay/1";
inline constexpr std::string_view kAuthDomain = "hfm-relay auth v1";
inline constexpr std::size_t kMaxFrame = 70 * 1024;

enum class Frame : std::uint8_t {
  Nonce = 1,
  Auth = 2,
  Info = 3,
  Send = 4,
  Recv = 5,
  Gone = 6,
  Ping = 7,
  Pong = 8
};

struct Message {
  Frame type{};
  std::string payload;
};

// A blocking TLS connection over a TCP socket. One thread may read while another writes.
class TlsStream {
 public:
  // Verifies the server's certificate for `host` against the system's trust store and,
  // when given, `ca_file`.
  static Result<std::unique_ptr<TlsStream>> client(int fd, const std::string& host,
                                                   const std::string& ca_file, Millis limit);
  static Result<std::unique_ptr<TlsStream>> server(int fd, gnutls_certificate_credentials_t cred,
                                                   Millis limit);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Status write_all(std::string_view bytes);
  Status read_exact(void* out, std::size_t n);
  // One line of at most `limit` bytes ending in "\r\n" (not included).
  Result<std::string> read_line(std::size_t limit);
  // Wakes a blocked reader; the stream fails from then on.
  void shut_down();

  Status write_message(Frame type, std::string_view a, std::string_view b = {});
  Result<Message> read_message();

 private:
  TlsStream(int fd) : fd_(fd) {}
  int fd_;
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t own_cred_ = nullptr;
  std::mutex write_mu_;
};

// One frame: the type byte, the big-endian length of a and b, then a and b.
std::string frame(Frame type, std::string_view a, std::string_view b = {});

// The bytes a client signs.
std::string auth_message(std::string_view nonce);
bool verify_auth(const EndpointId& key, std::string_view signature, std::string_view nonce);

// A TCP connection to host:port within `limit`; the description of the failure.
Result<int> dial_tcp(const std::string& host, std::uint16_t port, Millis limit);

// Takes the queued frames from the front, joined, up to 64 KiB (at least one frame).
std::string take_frames(std::deque<std::string>& queue);

}  // namespace hfm::p2pnet::relay
