#pragma once
// A relay server on 127.0.0.1 with a certificate for that address, made at test time;
// clients trust it through `cert`. Restartable on the same port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/p2p/relay_server.hpp"

namespace hfm::testing {

// A self-signed certificate for the IP address `ip` (and its key) in `dir`.
inline void make_loopback_certificate(const std::string& dir, const std::string& cert, const std::string& key,
                                      const std::string& ip = "127.0.0.1") {
  std::filesystem::create_directories(dir);
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" + ip +
      " -addext subjectAltName=IP:" + ip + " -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Lets endpoints dial a relay at `ip` that is not in their own list, as they would a
// public one (HFM_TEST_PUBLIC_PEERS, a comma-separated list, for the rest of the process).
inline void treat_as_public(const std::string& ip) {
  const char* now = std::getenv("HFM_TEST_PUBLIC_PEERS");
  std::string list = now ? now : "";
  if (("," + list + ",").find("," + ip + ",") != std::string::npos) return;
  list += (list.empty() ? "" : ",") + ip;
  ::setenv("HFM_TEST_PUBLIC_PEERS", list.c_str(), 1);
}

// A relay on loopback with a certificate for 127.0.0.1 made for the test, which stands
// for a public relay.
struct LoopbackRelay {
  std::string dir = std::filesystem::temp_directory_path() /
                    ("hfm-relay-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  std::unique_ptr<p2pnet::relay::Server> server;
  std::uint16_t port = 0;
  p2pnet::relay::ServerOptions options;  // limits; the address and the files are set by start()

  LoopbackRelay() {
    treat_as_public("127.0.0.1");
    make_loopback_certificate(dir, cert, key);
    start();
  }
  void start() {
    p2pnet::relay::ServerOptions o = options;
    o.listen_ip = "127.0.0.1";
    o.port = port;
    o.cert_file = cert;
    o.key_file = key;
    auto s = p2pnet::relay::Server::start(o);
    ASSERT_TRUE(s.ok()) << s.error();
    server = std::move(s.value());
    port = server->port();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
  ~LoopbackRelay() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

}  // namespace hfm::testing
