#pragma once
// Two hosts, each behind its own NAT, and a "wan" between the NATs, made of network
// namespaces for one run and removed with the lab (names carry the pid; labs left by a
// run that died are removed first). Documentation addresses only (but for the one that
// add_router_public_address() gives nat-a), and no route out:
//
//   a 192.0.2.10 -- 192.0.2.1 nat-a 203.0.113.2 --+
//                                                 wan 203.0.113.1 (bridge)
//   b 198.51.100.10 -- 198.51.100.1 nat-b 203.0.113.3 --+
//
// Each NAT masquerades what leaves towards the wan, lets answers back in and nothing
// else; it takes no packet itself, so an unanswered probe leaves no stale mapping. A
// symmetric NAT picks a random source port for every new flow. Needs root.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/p2p/relay_server.hpp"
#include "support/relay/loopback_relay.hpp"

namespace hfm::testing {

enum class NatKind { EndpointIndependent, Symmetric };

inline const char* nat_kind_name(NatKind k) {
  return k == NatKind::Symmetric ? "symmetric" : "endpoint-independent";
}

class NatLab {
 public:
  static constexpr const char* kRelayIp = "203.0.113.1";
  static constexpr const char* kHostAIp = "192.0.2.10";
  static constexpr const char* kHostBIp = "198.51.100.10";

  // Whether this process may make namespaces (root, with ip and nft at hand).
  static bool available() {
    return ::geteuid() == 0 && std::system("command -v ip >/dev/null && command -v nft >/dev/null") == 0;
  }

  NatLab(NatKind a, NatKind b)
      : prefix_("hfmnat" + std::to_string(::getpid()) + "-" + std::to_string(count()++)) {
    remove_stale();
    ok_ = build(a, b);
  }
  ~NatLab() {
    relay.reset();
    std::filesystem::remove_all(relay_dir_);
    for (const auto& n : {"a", "b", "na", "nb", "wan"}) sh("ip netns del " + ns(n) + " 2>/dev/null");
  }
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  bool ok() const { return ok_; }

  // The relay on the wan, with a certificate for its address that relay_cert() holds.
  std::unique_ptr<p2pnet::relay::Server> relay;
  std::string relay_url() const { return std::string("https://") + kRelayIp + ":4433/"; }
  std::string relay_cert() const { return relay_dir_ + "/cert.pem"; }
  bool start_relay() {
    treat_as_public(kRelayIp);  // the wan stands for the internet
    if (!std::filesystem::exists(relay_cert())) {
      make_loopback_certificate(relay_dir_, relay_cert(), relay_dir_ + "/key.pem", kRelayIp);
    }
    run_in("wan", [&] {
      p2pnet::relay::ServerOptions o;
      o.listen_ip = kRelayIp;
      o.port = 4433;
      o.cert_file = relay_cert();
      o.key_file = relay_dir_ + "/key.pem";
      auto s = p2pnet::relay::Server::start(o);
      if (s.ok()) relay = std::move(s.value());
    });
    return relay != nullptr;
  }

  // miniupnpc takes no IGD whose external address is reserved (the documentation ranges
  // among them), so nat-a can also hold this public-looking address for its router to
  // report; it is routed inside the lab only (nat-b reaches it through the wan).
  static constexpr const char* kRouterPublicIp = "100.128.0.2";
  bool add_router_public_address() const {
    return exec("na", std::string("ip addr add ") + kRouterPublicIp + "/32 dev eth0") &&
           exec("nb", std::string("ip route add ") + kRouterPublicIp + "/32 via 203.0.113.2");
  }

  // TCP to `port` on nat-a's wan address goes on to host a (plain TCP for comparison).
  bool forward_tcp(std::uint16_t port) const { return forward("tcp", port, port); }
  // UDP to `port` on nat-a's wan address goes on to host a's `to_port` (a router's port mapping).
  bool forward_udp(std::uint16_t port, std::uint16_t to_port) const { return forward("udp", port, to_port); }
  // "a", "b", "na", "nb" or "wan" with this lab's prefix.
  std::string ns(const std::string& role) const { return prefix_ + "-" + role; }

  // A shell command in one of the lab's namespaces; true on success.
  bool exec(const std::string& role, const std::string& cmd) const {
    return sh("ip netns exec " + ns(role) + " sh -c '" + cmd + "'");
  }

  // Runs fn on a thread that has entered `role`'s namespace; threads fn starts stay there.
  void run_in(const std::string& role, const std::function<void()>& fn) const {
    std::string path = "/run/netns/" + ns(role);
    std::thread t([&] {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", path.c_str());
        std::abort();
      }
      ::close(fd);
      fn();
    });
    t.join();
  }

  // Drops every UDP datagram the NAT `nat` forwards, or lets them through again.
  bool cut_udp(const std::string& nat, bool cut) const {
    if (cut) {
      return exec(
          nat,
          "nft add table ip cut && nft add chain ip cut f \"{ type filter hook forward priority -10; }\""
          " && nft add rule ip cut f meta l4proto udp drop");
    }
    return exec(nat, "nft delete table ip cut");
  }
  // Forgets every UDP mapping of a NAT: the next datagram out makes a new one.
  bool flush_udp_mappings(const std::string& nat) const {
    return exec(nat, "conntrack -D -p udp >/dev/null 2>&1; true");
  }

 private:
  bool forward(const std::string& proto, std::uint16_t port, std::uint16_t to_port) const {
    return exec("na",
                "nft add chain ip nat pre \"{ type nat hook prerouting priority -100; }\" && "
                "nft add rule ip nat pre iifname eth0 " +
                    proto + " dport " + std::to_string(port) + " dnat to " + kHostAIp + ":" +
                    std::to_string(to_port));
  }

  static int& count() {
    static int n = 0;
    return n;
  }
  static bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

  // Namespaces of labs whose process is gone.
  static void remove_stale() {
    FILE* p = ::popen("ip netns list 2>/dev/null", "r");
    if (!p) return;
    char line[256];
    std::vector<std::string> stale;
    while (std::fgets(line, sizeof line, p)) {
      std::string name(line);
      name = name.substr(0, name.find_first_of(" \n"));
      if (name.rfind("hfmnat", 0) != 0) continue;
      int pid = std::atoi(name.c_str() + 6);
      if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0) stale.push_back(name);
    }
    ::pclose(p);
    for (const auto& n : stale) sh("ip netns del " + n);
  }

  bool build(NatKind a, NatKind b) {
    for (const auto& n : {"wan", "na", "nb", "a", "b"}) {
      if (!sh("ip netns add " + ns(n)) || !exec(n, "ip link set lo up")) return false;
    }
    if (!exec("wan",
              "ip link add br0 type bridge && ip addr add 203.0.113.1/24 dev br0 && ip link set br0 up"))
      return false;
    struct Side {
      const char* nat;
      const char* host;
      const char* wan_ip;
      const char* lan_gw;
      const char* host_ip;
      int prefix;
      NatKind kind;
    };
    for (const Side& s : {Side{"na", "a", "203.0.113.2", "192.0.2.1", kHostAIp, 24, a},
                          Side{"nb", "b", "203.0.113.3", "198.51.100.1", kHostBIp, 24, b}}) {
      std::string nat = ns(s.nat), host = ns(s.host), wan = ns("wan"), port = std::string("v") + s.nat;
      std::string p = "/" + std::to_string(s.prefix);
      bool made = sh("ip -n " + nat + " link add eth0 type veth peer name " + port + " netns " + wan) &&
                  sh("ip -n " + wan + " link set " + port + " master br0 up") &&
                  sh("ip -n " + nat + " addr add " + s.wan_ip + p + " dev eth0") &&
                  sh("ip -n " + nat + " link set eth0 up") &&
                  sh("ip -n " + nat + " link add lan0 type veth peer name eth0 netns " + host) &&
                  sh("ip -n " + nat + " addr add " + s.lan_gw + p + " dev lan0") &&
                  sh("ip -n " + nat + " link set lan0 up") &&
                  sh("ip -n " + host + " addr add " + s.host_ip + p + " dev eth0") &&
                  sh("ip -n " + host + " link set eth0 up") &&
                  sh("ip -n " + host + " route add default via " + s.lan_gw) &&
                  exec(s.nat, "sysctl -qw net.ipv4.ip_forward=1");
      if (!made) return false;
      std::string masquerade = s.kind == NatKind::Symmetric ? "masquerade fully-random" : "masquerade";
      std::string rules =
          "table ip nat {\n"
          "  chain post { type nat hook postrouting priority 100; oifname \"eth0\" " +
          masquerade +
          "; }\n"
          "}\n"
          "table ip filter {\n"
          "  chain input { type filter hook input priority 0; policy drop; }\n"
          "  chain forward { type filter hook forward priority 0; policy drop;\n"
          "    ct state established,related accept; ct status dnat accept;\n"
          "    iifname \"lan0\" oifname \"eth0\" accept; }\n"
          "}\n";
      std::string file = "/tmp/" + nat + ".nft";
      FILE* f = std::fopen(file.c_str(), "w");
      if (!f) return false;
      std::fputs(rules.c_str(), f);
      std::fclose(f);
      bool loaded = sh("ip netns exec " + nat + " nft -f " + file);
      std::remove(file.c_str());
      if (!loaded) return false;
    }
    return true;
  }

  std::string prefix_;
  std::string relay_dir_ = std::filesystem::temp_directory_path() / (prefix_ + "-relay");
  bool ok_ = false;
};

}  // namespace hfm::testing
