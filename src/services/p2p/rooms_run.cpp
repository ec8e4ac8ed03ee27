// Hosting and joining: the steps from the endpoint's start to the stored room.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/codec/random.hpp"
#include "foundation/unicode/unicode.hpp"
#include "services/p2p/rooms.hpp"
#include "services/p2p/tunnel.hpp"

namespace hfm::p2p {

namespace {

// Only a host sets alpns and relays, while both sides pass the configured relays as own_relays.
p2pnet::EndpointOptions endpoint_options(const RoomConfig& config, bool host) {
  p2pnet::EndpointOptions o;
  if (host) o.alpns = {std::string(kRoomAlpn)};
  // A joiner reaches the host through the relay the room code names; it keeps no home
  // relay of its own.
  if (host) o.relays = config.relays;
  o.own_relays = config.relays;
  o.bind_ip = config.bind_ip;
  o.relay_ca_file = config.relay_ca_file;
  o.port_mapping = config.port_mapping;
  o.announce = config.announce;
  return o;
}

// The closure holds a shared handle, so the endpoint stays alive for as long as the session keeps
// its runtime. `cancel` differs by side: a host stops accepting, a joiner shuts its listener down.
RoomRuntime runtime_of(const std::shared_ptr<p2pnet::Endpoint>& ep, std::function<void()> cancel) {
  return RoomRuntime{std::move(cancel), [ep] { ep->close(); }};
}

// A listener on 127.0.0.1:port; -1 and errno on failure.
int listen_local(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // Binding to loopback keeps the proxy out of reach of other machines.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    // close() may overwrite errno, which the caller turns into its message, so it is saved and put
    // back.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

Result<P2pStatus> start_p2p_host(P2pSessionState& state, std::uint16_t target_port,
                                 const RoomConfig& config) {
  if (target_port < 1024) return err("P2P target port must be between 1024 and 65535");
  // Held to the end, so another start or join cannot slip in between stopping the old room and
  // storing the new one.
  std::lock_guard operation(state.operation_lock);
  stop_room_and_wait(state);
  auto bound = p2pnet::Endpoint::bind(endpoint_options(config, true));
  if (!bound.ok()) return err("Failed to start P2P endpoint: " + bound.error());
  std::shared_ptr<p2pnet::Endpoint> ep = bound.value();
  // The room code is built from ep->addr(), so the endpoint is given time to reach a relay before
  // its address is read.
  if (!ep->wait_online(config.timings.relay_wait)) {
    ep->close();
    return err("Timed out establishing P2P relay connectivity");
  }
  p2pnet::EndpointAddr addr = ep->addr();
  RoomSecret secret{};
  if (auto drawn = codec::random_bytes(secret.data(), secret.size()); !drawn.ok()) {
    ep->close();
    return err("Failed to start P2P endpoint: " + drawn.error());
  }
  HFM_TRY(std::string code, encode_room_code(addr, secret));

  P2pSession session;
  session.mode = "host";
  session.room_code = code;
  session.local_address = "127.0.0.1:" + std::to_string(target_port);
  session.peers->store(0);
  // The room shares `peers` and `running` with the session: the tunnel's count shows up in the
  // status, and clearing the flag on the session reaches the accept loop's side.
  HostRoom room{ep,
                secret,
                target_port,
                std::make_shared<Permits>(kMaxConnections),
                session.peers,
                session.running,
                config.timings};
  if (!start_host_accept_loop(std::move(room))) {
    ep->close();
    return err("Failed to start P2P endpoint: no thread for the accept loop");
  }
  session.runtime = runtime_of(ep, [ep] { ep->stop_accepting(); });
  // Copied out before the session is moved into the state, since its strings may not be read after
  // that.
  P2pStatus answer{true, "host", session.room_code, session.local_address, 0};
  store_p2p_session(state, std::move(session));
  return answer;
}

Result<P2pStatus> join_p2p_room(P2pSessionState& state, const JoinRequest& request,
                                const RoomConfig& config) {
  std::uint16_t port = request.preferred_port.value_or(kDefaultProxyPort);
  // Parsed before the lock is taken and the current room stopped, so a mistyped code leaves a
  // running room untouched.
  HFM_TRY(RoomTicket ticket, parse_room_code(request.room_code));
  std::lock_guard operation(state.operation_lock);
  stop_room_and_wait(state);
  auto bound = p2pnet::Endpoint::bind(endpoint_options(config, false));
  if (!bound.ok()) return err("Failed to start P2P client endpoint: " + bound.error());
  std::shared_ptr<p2pnet::Endpoint> ep = bound.value();
  p2pnet::EndpointAddr host = ticket.addr;
  // The host's id stays as the ticket gave it; only the list of addresses to dial is narrowed.
  host.addrs = dialable_addrs(ticket.addr.addrs, config);
  auto connected = ep->connect(host, kRoomAlpn, config.timings.connect);
  if (!connected.ok()) {
    ep->close();
    // A timeout gets a message of its own, told apart by comparing the error with the endpoint's
    // fixed text.
    if (connected.error() == p2pnet::kTimedOut) return err("Timed out connecting to host P2P room");
    return err("Could not connect to host P2P room: " + connected.error());
  }
  std::shared_ptr<p2pnet::Connection> conn(std::move(connected.value()));
  int fd = listen_local(port);
  // Port 0 lets the system choose a free port. If 42420 is taken, the join still succeeds on
  // another one, which is why the port is read back with getsockname below.
  if (fd < 0) fd = listen_local(0);
  if (fd < 0) {
    // The text is taken first, because closing the connection and endpoint may change errno.
    std::string why = std::strerror(errno);
    conn.reset();
    ep->close();
    return err("Failed to bind local P2P proxy socket: " + why);
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return err("Failed to read local proxy port: " + why);
  }
  P2pSession session;
  session.mode = "client";
  // parse_room_code trimmed only its own view, so the stored code is trimmed again here.
  session.room_code = std::string(unicode::trim(request.room_code));
  session.local_address = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  // The one peer a joiner counts is the host it has just connected to.
  session.peers->store(1);
  // Shared by the accept loop and the cancel function below, so stopping the room can shut down
  // the socket the loop is using.
  auto listener = std::make_shared<LocalListener>(fd);
  JoinedRoom room{ep,
                  conn,
                  listener,
                  host,
                  ticket.secret,
                  std::make_shared<Permits>(kMaxLocalConnections),
                  session.peers,
                  session.running,
                  config.timings};
  if (!start_client_accept_loop(std::move(room))) {
    conn.reset();
    ep->close();
    return err("Failed to bind local P2P proxy socket: no thread for the proxy");
  }
  session.runtime = runtime_of(ep, [listener] { listener->shut_down(); });
  P2pStatus answer{true, "client", session.room_code, session.local_address, 1};
  store_p2p_session(state, std::move(session));
  return answer;
}

}  // namespace hfm::p2p
