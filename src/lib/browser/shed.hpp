#pragma once
// Connections beyond the server's cap. Each is read and dropped up to the end of its
// request head (bounded in bytes and by the idle limit), answered with the busy reply, and
// closed in order: its write side first, then what the client still sends is drained, so
// that the client reads the answer rather than a reset. One thread, started on first use,
// serves them all without blocking the acceptor.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hfm::shell {

class Shedder {
 public:
  // Holds at most `capacity` connections at once; one more is closed at once.
  Shedder(std::size_t capacity, std::size_t max_header_bytes, std::chrono::milliseconds idle_timeout,
          std::string answer);
  ~Shedder();
  Shedder(const Shedder&) = delete;
  Shedder& operator=(const Shedder&) = delete;

  // Takes over `fd` (closing it at once when full or stopped).
  void take(int fd);
  // Closes every connection held; waits for the thread.
  void stop();

 private:
  struct Client;
  void run();

  const std::size_t capacity_;
  const std::size_t max_header_;
  const std::chrono::milliseconds idle_;
  const std::string answer_;
  std::mutex mu_;
  std::vector<int> incoming_;  // guarded by mu_
  std::size_t held_ = 0;       // guarded by mu_: incoming and served
  bool stopping_ = false;      // guarded by mu_
  int wake_ = -1;              // eventfd
  std::thread thread_;
};

}  // namespace hfm::shell
