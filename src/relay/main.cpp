// hfm-relay: the relay server that rooms reach each other through when no direct path
// works. It forwards QUIC datagrams between authenticated endpoint keys and never sees
// what they carry.
//
//   hfm-relay --cert fullchain.pem --key privkey.pem [--listen 0.0.0.0] [--port 443]
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/p2p/relay_server.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: hfm-relay --cert FILE --key FILE [--listen ADDRESS] [--port PORT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  hfm::p2pnet::relay::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (a == "--cert") {
      options.cert_file = value;
    } else if (a == "--key") {
      options.key_file = value;
    } else if (a == "--listen") {
      options.listen_ip = value;
    } else if (a == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else {
      return usage();
    }
  }
  if (options.cert_file.empty() || options.key_file.empty()) return usage();
  std::signal(SIGPIPE, SIG_IGN);
  // One descriptor per client: take all that the hard limit allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // every thread inherits the mask
  auto server = hfm::p2pnet::relay::Server::start(options);
  if (!server.ok()) {
    std::fprintf(stderr, "hfm-relay: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("hfm-relay listening on %s port %u\n", options.listen_ip.c_str(),
              unsigned(server.value()->port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.value()->stop();
  return 0;
}
