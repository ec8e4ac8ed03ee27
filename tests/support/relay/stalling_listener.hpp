#pragma once
// A TCP listener on 127.0.0.1 that stands for a relay which stops answering part way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/p2p/relay_wire.hpp"

namespace hfm::testing {

// A TCP listener on 127.0.0.1 whose thread takes connections one by one, answers each as
// a relay would up to `stage` and then says nothing.
struct StallingListener {
  enum Stage { Tcp, Tls, Upgrade, Nonce };
  Stage stage;
  std::string cert, key;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  std::atomic<int> stalled{0};  // connections that reached the stage
  std::vector<std::unique_ptr<p2pnet::relay::TlsStream>> streams;
  std::vector<int> plain;
  std::thread thread;

  StallingListener(Stage s, std::string cert_file = "", std::string key_file = "")
      : stage(s), cert(std::move(cert_file)), key(std::move(key_file)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] { serve(); });
  }
  void serve() {
    gnutls_certificate_credentials_t cred = nullptr;
    if (stage != Tcp) {
      gnutls_certificate_allocate_credentials(&cred);
      gnutls_certificate_set_x509_key_file(cred, cert.c_str(), key.c_str(), GNUTLS_X509_FMT_PEM);
    }
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      if (stage == Tcp) {
        plain.push_back(c);
        ++stalled;
        continue;
      }
      auto tls = p2pnet::relay::TlsStream::server(c, cred, std::chrono::seconds(5));
      if (!tls.ok()) continue;
      if (stage >= Upgrade) {
        for (;;) {
          auto line = (*tls)->read_line(4096);
          if (!line.ok() || line->empty()) break;
        }
        (void)(*tls)->write_all("HTTP/1.1 101 Switching Protocols\r\nUpgrade: hfm-relay/1\r\n\r\n");
      }
      if (stage == Nonce) (void)(*tls)->write_message(p2pnet::relay::Frame::Nonce, std::string(32, 'n'));
      streams.push_back(std::move(tls.value()));
      ++stalled;
    }
    streams.clear();  // shut the connections down
    for (int c : plain) ::close(c);
    if (cred) gnutls_certificate_free_credentials(cred);
  }
  // Ends every connection and stops listening.
  void release() {
    if (!thread.joinable()) return;
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
  ~StallingListener() { release(); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
};

}  // namespace hfm::testing
