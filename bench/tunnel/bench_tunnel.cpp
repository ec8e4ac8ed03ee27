// Rooms on loopback: throughput through a room (direct route and relay route) beside plain
// TCP and TLS over TCP, the round-trip time a room adds, the time to join, and the memory of
// idle rooms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/p2p/endpoint.hpp"
#include "foundation/p2p/relay_wire.hpp"
#include "services/p2p/room_code.hpp"
#include "services/p2p/rooms.hpp"
#include "support/netns/nat_lab.hpp"
#include "support/relay/loopback_relay.hpp"

namespace {

using namespace hfm::p2p;
using Clock = std::chrono::steady_clock;
// Payload of one throughput run. It must stay a multiple of 65536: the sender and the TLS reader
// both count in blocks of that size, so 256 MiB is exactly 4096 blocks on each side. It is a
// variable because the relay runs lower it, and each rate divides by the value in force at that
// moment.
std::size_t kBytes = 256u << 20;

// `port` goes in and out. With 0 the kernel picks a free port, and getsockname() below reads back
// which one; a fixed port comes back unchanged. The caller owns the returned descriptor.
int listen_any(std::uint16_t& port, std::uint32_t ip = INADDR_LOOPBACK) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 64);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Where the measuring client dials (loopback, or a NAT's port forward).
std::uint32_t dial_ip = INADDR_LOOPBACK;

int dial(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(dial_ip);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Without TCP_NODELAY, Nagle's algorithm could hold back small writes and distort the one-byte
  // round trips in rtt_us().
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A game server that discards what it reads (sink) or echoes it (echo).
struct Game {
  std::uint16_t port = 0;
  int fd;
  std::thread t;
  // `port` is declared before `fd`, so it already holds `fixed_port` when listen_any() takes it by
  // reference and overwrites it with the bound port. Swapping the two members would break that.
  // The thread starts in the body, once `fd` is listening.
  explicit Game(bool echo, std::uint32_t ip = INADDR_LOOPBACK, std::uint16_t fixed_port = 0)
      : port(fixed_port), fd(listen_any(port, ip)) {
    t = std::thread([this, echo] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // One thread per connection keeps the accept loop free for the next client. It is detached
        // and may outlive the Game, so it captures `c` and `echo` by value and touches no member.
        std::thread([c, echo] {
          std::vector<char> buf(65536);
          // recv() returns 0 once the client has shut down its sending side and all data is read.
          // The close() after the loop is then the end signal throughput_mib_s() waits for.
          for (ssize_t n; (n = ::recv(c, buf.data(), buf.size(), 0)) > 0;) {
            if (echo) (void)::send(c, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL);
          }
          ::close(c);
        }).detach();
      }
    });
  }
  // shutdown() makes the blocked accept() return with an error, which ends the thread's loop;
  // closing the descriptor alone would not wake it on Linux, and join() would hang.
  ~Game() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    t.join();
  }
};

// Needs a peer that reads everything and then closes without answering, as the sink does. An
// echoing peer would satisfy the final recv() with its first byte and stop the clock early.
double throughput_mib_s(std::uint16_t port) {
  int fd = dial(port);
  std::vector<char> buf(65536, 'x');
  auto start = Clock::now();
  for (std::size_t sent = 0; sent < kBytes; sent += buf.size()) {
    if (::send(fd, buf.data(), buf.size(), MSG_NOSIGNAL) <= 0) break;
  }
  ::shutdown(fd, SHUT_WR);
  char b;
  (void)::recv(fd, &b, 1, 0);  // the end travels back once everything went through
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  // Bytes to MiB, then per second: 256 MiB in 0.5 s gives 512.
  return double(kBytes) / (1 << 20) / secs;
}

// The reference for an encrypted stream: TLS 1.3 over loopback TCP (GnuTLS, the relay's own
// TLS layer), one thread writing and one reading, as the kernel's TCP carries it.
double tls_mib_s(const std::string& cert, const std::string& key) {
  using hfm::p2pnet::relay::TlsStream;
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_certificate_allocate_credentials(&cred);
  if (gnutls_certificate_set_x509_key_file(cred, cert.c_str(), key.c_str(), GNUTLS_X509_FMT_PEM) < 0)
    return 0;
  std::uint16_t port = 0;
  // The socket listens before the server thread starts, so the client's connect() succeeds from
  // the backlog even if accept() has not been reached yet.
  int lfd = listen_any(port);
  std::thread server([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    auto tls = TlsStream::server(c, cred, hfm::p2pnet::Millis(5000));
    if (!tls.ok()) return;
    std::vector<char> buf(65536);
    // Counts the same blocks as the client's loop. The single byte written afterwards tells the
    // client that everything was received and decrypted, and that stops its clock.
    for (std::size_t got = 0; got < kBytes; got += buf.size()) {
      if (!(*tls)->read_exact(buf.data(), buf.size()).ok()) return;
    }
    (void)(*tls)->write_all("k");
  });
  auto tls = TlsStream::client(dial(port), "127.0.0.1", cert, hfm::p2pnet::Millis(5000));
  // Stays 0 when the client's handshake fails.
  double rate = 0;
  if (tls.ok()) {
    std::string buf(65536, 'x');
    auto start = Clock::now();
    for (std::size_t sent = 0; sent < kBytes; sent += buf.size()) {
      if (!(*tls)->write_all(buf).ok()) break;
    }
    char b;
    (void)(*tls)->read_exact(&b, 1);
    rate = double(kBytes) / (1 << 20) / std::chrono::duration<double>(Clock::now() - start).count();
  }
  // The server thread uses both `lfd` and `cred`, so it has to end before either is released.
  server.join();
  ::close(lfd);
  gnutls_certificate_free_credentials(cred);
  return rate;
}

// Mean over 2000 ping-pongs with one byte in flight at a time: 100 ms in total gives 50 us. It
// needs an echoing peer; the sink never answers, so the first recv() would block.
double rtt_us(std::uint16_t port) {
  int fd = dial(port);
  char b = 'p';
  constexpr int kRounds = 2000;
  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    (void)::send(fd, &b, 1, MSG_NOSIGNAL);
    (void)::recv(fd, &b, 1, 0);
  }
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds;
  ::close(fd);
  return us;
}

std::uint16_t port_of(const std::string& local) {
  return static_cast<std::uint16_t>(std::stoi(local.substr(local.rfind(':') + 1)));
}

// Resident memory of this process. From "VmRSS:   5124 kB" the label is cut off, and std::stol
// skips the blanks and stops before the unit, giving 5124. Returns 0 if the line is not found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

RoomConfig config() {
  RoomConfig c;
  c.bind_ip = "127.0.0.1";
  return c;
}

// ---------------------------------------------------------------- between namespaces
// "netns" (as root): throughput and round trip between two hosts behind NATs in network
// namespaces, direct and relayed, beside plain TCP through the same NATs, and the time
// from a join to the direct path.

using hfm::testing::NatKind;
using hfm::testing::NatLab;
using namespace std::chrono_literals;

// Sorts its own copy, so the caller can still print the runs in the order they were made. Five
// values give the one at index 2; an even count gives the upper of the middle two; an empty list
// gives -1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Milliseconds from the joiner's connect() until both sides send directly (the probes'
// own timings), or -1.
double ms_to_direct(NatLab& lab) {
  namespace net = hfm::p2pnet;
  // Declared outside the lambdas because both endpoints must live on after run_in() returns. A
  // socket stays in the network namespace it was created in, so they can be used from here
  // afterwards.
  std::shared_ptr<net::Endpoint> host, joiner;
  lab.run_in("a", [&] {
    net::EndpointOptions o;
    o.alpns = {std::string(kRoomAlpn)};
    o.relays = {lab.relay_url()};
    o.relay_ca_file = lab.relay_cert();
    if (auto e = net::Endpoint::bind(o); e.ok()) host = e.value();
  });
  if (!host || !host->wait_online(5s)) return -1;
  net::EndpointAddr addr;
  // Polls until three addresses are known. After 5 s it goes on with whatever the endpoint has by
  // then.
  for (auto until = Clock::now() + 5s; Clock::now() < until && addr.addrs.size() < 3;) {
    std::this_thread::sleep_for(10ms);
    addr = host->addr();  // the relay-observed address comes with the relay's greeting
  }
  std::unique_ptr<net::Connection> in, out;
  // Accepting runs beside the connect below, since a handshake needs both ends active at once.
  // `in` and `out` live in the outer scope so that the connection stays up while the paths are
  // polled.
  std::thread accepter([&] {
    in = host->accept();
    if (in) (void)in->handshake(5s);
  });
  double took = -1;
  lab.run_in("b", [&] {
    net::EndpointOptions o;
    o.relay_ca_file = lab.relay_cert();
    auto e = net::Endpoint::bind(o);
    if (!e.ok()) return;
    joiner = e.value();
    auto start = Clock::now();
    auto c = joiner->connect(addr, kRoomAlpn, 5s);
    if (!c.ok()) return;
    out = std::move(c.value());
    // The 10 s count from before connect(), so they include the handshake. Both directions are
    // checked because one side can have its direct path before the other. The 2 ms sleep sets the
    // resolution of the result.
    while (Clock::now() - start < 10s) {
      if (host->direct_path(joiner->id()) && joiner->direct_path(host->id())) {
        took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  if (joiner) joiner->close();
  host->close();
  // Joined only after the close: if no connection was made, the thread may still be waiting in
  // accept().
  accepter.join();
  return took;
}

// Throughput and round trip through a room from host a's game server to joiner b.
void measure_netns(NatLab& lab, const char* label, double tcp, double tcp_rtt) {
  RoomConfig c;
  c.relays = {lab.relay_url()};
  c.relay_ca_file = lab.relay_cert();
  std::unique_ptr<Game> sink, echo;
  lab.run_in("a", [&] {
    sink = std::make_unique<Game>(false);
    echo = std::make_unique<Game>(true);
  });
  // Each game server gets a room of its own: the first pass measures throughput against the sink,
  // the second the round trip against the echo.
  for (Game* g : {sink.get(), echo.get()}) {
    P2pSessionState host, joiner;
    // The results are produced inside run_in() but read after it, so they start empty and are
    // filled in place.
    std::optional<hfm::Result<P2pStatus>> hosted, joined;
    lab.run_in("a", [&] { hosted.emplace(start_p2p_host(host, g->port, c)); });
    if (!hosted->ok()) {
      std::printf("%s: %s\n", label, hosted->error().c_str());
      return;
    }
    lab.run_in("b", [&] {
      joined.emplace(join_p2p_room(joiner, JoinRequest{*hosted->value().room_code, 0}, c));
    });
    if (!joined->ok()) {
      std::printf("%s: %s\n", label, joined->error().c_str());
      return;
    }
    std::this_thread::sleep_for(1500ms);  // past the first probes: the path is settled
    std::uint16_t port = port_of(*joined->value().local_address);
    // Loopback is separate in each namespace, so the joined room's local port can only be dialled
    // from b. `dial_ip` must be loopback again by now, which run_netns() sees to.
    lab.run_in("b", [&] {
      if (g == sink.get()) {
        double room = throughput_mib_s(port);
        std::printf("%-22s throughput %8.1f MiB/s  (%.0f%% of TCP)\n", label, room, 100 * room / tcp);
      } else {
        double rtt = rtt_us(port);
        std::printf("%-22s round trip %8.1f us    (+%.1f us over TCP)\n", label, rtt, rtt - tcp_rtt);
      }
    });
    stop_room_and_wait(joiner);
    stop_room_and_wait(host);
  }
}

int run_netns() {
  // Line buffering shows each result as soon as it is measured, also when the output goes to a
  // pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!NatLab::available()) {
    std::printf("netns: needs root, ip and nft\n");
    return 1;
  }
  kBytes = 128u << 20;
  // Only the joiner's NAT changes. The endpoint-independent one is used for the direct route, the
  // symmetric one for the relay route.
  for (NatKind joiner_nat : {NatKind::EndpointIndependent, NatKind::Symmetric}) {
    NatLab lab(NatKind::EndpointIndependent, joiner_nat);
    if (!lab.ok() || !lab.start_relay() || !lab.forward_tcp(5201) || !lab.forward_tcp(5202)) {
      std::printf("netns: the namespaces could not be set up\n");
      return 1;
    }
    // Plain TCP from b to a through both NATs (a port forward on a's), the reference.
    std::unique_ptr<Game> tcp_sink, tcp_echo;
    // The ports are the two forwarded above. The servers listen on INADDR_ANY because forwarded
    // connections do not arrive on a's loopback address.
    lab.run_in("a", [&] {
      tcp_sink = std::make_unique<Game>(false, INADDR_ANY, 5201);
      tcp_echo = std::make_unique<Game>(true, INADDR_ANY, 5202);
    });
    double tcp = 0, tcp_rtt = 0;
    lab.run_in("b", [&] {
      inet_pton(AF_INET, "203.0.113.2", &dial_ip);
      // inet_pton() writes network byte order, while dial() applies htonl() itself, so `dial_ip`
      // is kept in host order.
      dial_ip = ntohl(dial_ip);
      tcp = throughput_mib_s(5201);
      tcp_rtt = rtt_us(5202);
      dial_ip = INADDR_LOOPBACK;
    });
    std::printf("joiner behind %s NAT\n", hfm::testing::nat_kind_name(joiner_nat));
    std::printf("%-22s throughput %8.1f MiB/s  round trip %.1f us\n", "TCP through the NATs", tcp, tcp_rtt);
    if (joiner_nat == NatKind::EndpointIndependent) {
      std::vector<double> runs;
      for (int i = 0; i < 5; ++i) runs.push_back(ms_to_direct(lab));
      std::printf("%-22s median %.0f ms (runs:", "join to direct path", median(runs));
      for (double r : runs) std::printf(" %.0f", r);
      std::printf(")\n");
      measure_netns(lab, "room, direct", tcp, tcp_rtt);
    } else {
      // Lowered after the TCP reference was taken, and in the last round, so neither that figure
      // nor the direct run is affected.
      kBytes = 32u << 20;  // the relay route is far slower; keep the run short
      measure_netns(lab, "room, relay", tcp, tcp_rtt);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "netns") return run_netns();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // "direct" or "relay": plain TCP and that route only (for profiling one path at a time).
  std::string only = argc > 1 ? argv[1] : "";
  bool direct_only = only == "direct";
  Game sink(false), echo(true);
  hfm::testing::LoopbackRelay relay;
  // The references come first: `measure` captures them by reference and prints each room's result
  // relative to them.
  double tcp = throughput_mib_s(sink.port);
  double tcp_rtt = rtt_us(echo.port);
  double tls = tls_mib_s(relay.cert, relay.key);

  auto measure = [&](const char* label, RoomConfig c) {
    for (Game* g : {&sink, &echo}) {
      P2pSessionState host, joiner;
      auto hosted = start_p2p_host(host, g->port, c);
      if (!hosted.ok()) {
        std::printf("%s: %s\n", label, hosted.error().c_str());
        return;
      }
      // Times the join alone, not the hosting. It is printed with the sink's result only.
      auto t0 = Clock::now();
      auto joined = join_p2p_room(joiner, JoinRequest{*hosted->room_code, 0}, c);
      double join_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!joined.ok()) {
        std::printf("%s: %s\n", label, joined.error().c_str());
        return;
      }
      std::uint16_t port = port_of(*joined->local_address);
      if (g == &sink) {
        double room = throughput_mib_s(port);
        std::printf("%-14s throughput %8.1f MiB/s  (%.0f%% of TCP, %.0f%% of TLS)  join %.1f ms\n", label,
                    room, 100 * room / tcp, 100 * room / tls, join_ms);
      } else {
        double rtt = rtt_us(port);
        std::printf("%-14s round trip %8.1f us    (+%.1f us over TCP)\n", label, rtt, rtt - tcp_rtt);
      }
      stop_room_and_wait(joiner);
      stop_room_and_wait(host);
    }
  };
  std::printf("TCP loopback   throughput %8.1f MiB/s  round trip %.1f us\n", tcp, tcp_rtt);
  std::printf("TLS over TCP   throughput %8.1f MiB/s  (%.0f%% of TCP)\n", tls, 100 * tls / tcp);
  // "relay" skips this run and "direct" ends after it. Any other word behaves like no argument and
  // runs everything.
  if (only != "relay") measure("room, direct", config());
  if (direct_only) return 0;
  {
    RoomConfig c = config();
    c.relays = {relay.url()};
    c.relay_ca_file = relay.cert;
    c.announce = std::vector<hfm::p2pnet::SocketAddr>{};
    kBytes = 128u << 20;  // the relay route is slower; keep the run short
    measure("room, relay", c);
  }

  // Idle rooms: a host and a joined room each, no traffic.
  constexpr int kRooms = 10;
  // Only the growth from here on counts, so memory already held by the servers, the relay and
  // earlier runs stays out. With 20 states, a growth of 10240 KiB prints as 0.50 MiB per room.
  long before = rss_kib();
  std::vector<std::unique_ptr<P2pSessionState>> states;
  for (int i = 0; i < kRooms; ++i) {
    // On the heap, so a state keeps its address when the vector grows; the rooms were started with
    // references to these objects.
    auto h = std::make_unique<P2pSessionState>();
    auto j = std::make_unique<P2pSessionState>();
    auto hosted = start_p2p_host(*h, sink.port, config());
    if (hosted.ok()) (void)join_p2p_room(*j, JoinRequest{*hosted->room_code, 0}, config());
    states.push_back(std::move(h));
    states.push_back(std::move(j));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("idle rooms     %.2f MiB resident per room (host or joined)\n",
              double(rss_kib() - before) / 1024 / (2 * kRooms));
  for (auto& s : states) stop_room_and_wait(*s);
  return 0;
}
