#pragma once
// The relay server: authenticates each client by its Ed25519 key, forwards datagrams
// between clients by key and tells each client the address it came from. Every client
// has a bounded queue; datagrams beyond it are dropped, never waited for.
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
