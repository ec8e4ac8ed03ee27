// The browser mode's request reader on a socket that carries arbitrary bytes: requests are
// read one after another (keep-alive, pipelining) until the peer's bytes end or one fails.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "lib/browser/http_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hfm::shell::Request head;
  (void)hfm::shell::RequestReader::parse_head(std::string_view(reinterpret_cast<const char*>(data), size),
                                              head);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::thread peer([&] {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
  });
  // Small limits, so that the fuzzer reaches them.
  hfm::shell::RequestReader reader(512, 256, std::chrono::milliseconds(2000));
  reader.set_admission([](const hfm::shell::Request& r) {
    (void)r.path();
    (void)r.header("content-length");
    (void)r.query_param("token");
    return hfm::shell::Admission{0, r.method == "POST"};
  });
  for (int i = 0; i < 64; ++i) {
    auto outcome = reader.next(fds[0]);
    if (outcome.kind != hfm::shell::ReadOutcome::Ok) break;
    if (outcome.request.body.size() > 256) std::abort();
    if (outcome.request.wants_close() || outcome.request.body_unread) break;
  }
  ::shutdown(fds[0], SHUT_RDWR);
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
