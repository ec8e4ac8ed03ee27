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
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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
inline constexpr const char* kTlsPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// Runs a TLS session over the socket `fd`; its writes never raise SIGPIPE (a peer that
// went away is a failed write, not a dead process).
void use_socket(gnutls_session_t session, int fd);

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

using Clock = std::chrono::steady_clock;

// A socket that another thread can cut: shut down, so that whatever waits on it returns.
class Cut {
 public:
  // Registers the socket of the current step; false once cut.
  bool hold(int fd);
  // Forgets the socket (before it is closed, so that a cut never reaches a reused number).
  void release();
  void cut();
  bool is_cut() const;

 private:
  mutable std::mutex mu_;
  int fd_ = -1;
  bool cut_ = false;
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
  // The same with the handshake bounded by `deadline`, on a socket that `cut` holds; the
  // stream releases it before it closes the socket.
  static Result<std::unique_ptr<TlsStream>> client(int fd, const std::string& host,
                                                   const std::string& ca_file, Clock::time_point deadline,
                                                   Cut& cut);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Status write_all(std::string_view bytes);
  Status read_exact(void* out, std::size_t n);
  // One line of at most `limit` bytes ending in "\r\n" (not included).
  Result<std::string> read_line(std::size_t limit);
  // Wakes a blocked reader; the stream fails from then on.
  void shut_down();
  // Reads and writes fail once `deadline` has passed; nullopt: no limit. Set while no
  // other thread uses the stream. A handshake lifts it when it ends.
  void set_deadline(std::optional<Clock::time_point> deadline);

  Status write_message(Frame type, std::string_view a, std::string_view b = {});
  Result<Message> read_message();

 private:
  TlsStream(int fd) : fd_(fd) {}
  Status handshake(Clock::time_point deadline, const char* failure);
  // After a time-out of the socket: whether the deadline still leaves time (and the
  // socket's time-outs are set to what is left).
  bool time_left();
  int fd_;
  Cut* cut_ = nullptr;
  std::optional<Clock::time_point> deadline_;
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t own_cred_ = nullptr;
  std::mutex write_mu_;
};

// One frame: the type byte, the big-endian length of a and b, then a and b.
std::string frame(Frame type, std::string_view a, std::string_view b = {});

// Takes one whole frame from the front of `bytes`; nullopt while it is incomplete.
// Fails on a frame longer than kMaxFrame.
Result<std::optional<Message>> take_message(std::string_view& bytes);

// The head of an Upgrade request, the request line and headers up to the empty line.
struct UpgradeHead {
  bool complete = false;   // false: more bytes are needed
  bool upgrade = false;    // asks for kUpgrade
  std::size_t length = 0;  // bytes the head takes, the empty line included
};
// Fails when it is not a GET request, a line is longer than 4 KiB or there are more than
// 64 headers.
Result<UpgradeHead> parse_upgrade_head(std::string_view bytes);

// The bytes a client signs.
std::string auth_message(std::string_view nonce);
bool verify_auth(const EndpointId& key, std::string_view signature, std::string_view nonce);

// A TCP connection to host:port by `deadline`; the description of the failure. Each socket
// is held by `cut` from the start; the one returned stays held, for a TlsStream made with
// the same cut to release. With `public_only`, addresses that are local or private are
// not dialled (the check is on each address the name resolves to, which is the address
// connected to).
Result<int> dial_tcp(const std::string& host, std::uint16_t port, Clock::time_point deadline, Cut& cut,
                     bool public_only);

// Takes the queued frames from the front, joined, up to 64 KiB (at least one frame).
std::string take_frames(std::deque<std::string>& queue);

}  // namespace hfm::p2pnet::relay
