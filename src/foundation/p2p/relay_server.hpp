#pragma once
// The relay server: authenticates each client by its Ed25519 key, forwards datagrams
// between clients by key and tells each client the address it came from. Every client
// has a bounded queue; datagrams beyond it are dropped, never waited for. A few threads
// run one event loop each, and every client lives on one of them; a client that has not
// authenticated within the set-up limit is dropped, and the number of clients is capped
// in all and per address.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/core/result.hpp"

namespace hfm::p2pnet::relay {

struct ServerOptions {
  std::string listen_ip = "0.0.0.0";
  std::uint16_t port = 443;  // 0 picks a free port
  std::string cert_file;     // PEM certificate chain
  std::string key_file;      // PEM private key
  std::size_t queue_frames = 512;
  std::size_t queue_bytes = 2 * 1024 * 1024;
  // From the accepted connection to the client's authentication: TLS, Upgrade and Auth.
  std::chrono::milliseconds setup_limit{10000};
  std::size_t max_clients = 16384;
  // Per IPv4 address or IPv6 /64.
  std::size_t max_per_address = 64;
  // Beyond this many clients still setting up, the oldest of them makes room.
  std::size_t max_setting_up = 4096;
  // Event loops, each with its thread; 0: one per core, up to 4.
  std::size_t threads = 0;
};

class Server {
 public:
  static Result<std::unique_ptr<Server>> start(const ServerOptions& options);
  ~Server();  // stops accepting and drops every client
  std::uint16_t port() const;
  void stop();

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace hfm::p2pnet::relay
