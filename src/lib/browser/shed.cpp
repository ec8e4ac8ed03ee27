/*
 * Passes sockets from the accepting thread to one polling thread through a mutex-guarded list,
 * with an eventfd that interrupts the poll. take() queues a descriptor and counts it in held_;
 * run() moves it to a client list of its own, which needs no lock, and lowers held_ after closing
 * it. A client is first read for its head and then drained, with the byte count and deadline
 * restarted in between. stop() raises the flag, wakes and joins the thread, and only then closes
 * what was never picked up.
 */
#include "lib/browser/shed.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

namespace hfm::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How long the answered connection waits for the client's close, draining what it sends.
constexpr std::chrono::milliseconds kLinger{1000};
// What a client may still send once answered; beyond it the connection is closed.
constexpr std::size_t kMaxDrainBytes = 1 << 20;

}  // namespace

struct Shedder::Client {
  int fd;
  Clock::time_point deadline;
  std::size_t bytes = 0;  // read so far
  std::string tail;       // the last three bytes of the head so far
  bool answered = false;
};

Shedder::Shedder(std::size_t capacity, std::size_t max_header_bytes, std::chrono::milliseconds idle_timeout,
                 std::string answer)
    : capacity_(capacity), max_header_(max_header_bytes), idle_(idle_timeout), answer_(std::move(answer)) {}

Shedder::~Shedder() { stop(); }

void Shedder::take(int fd) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_ && held_ < capacity_) {
      // The eventfd comes before the thread because run() polls it. If it cannot be created, the
      // descriptor is closed below and the next call tries again.
      if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_ >= 0 && !thread_.joinable()) thread_ = std::thread([this] { run(); });
      if (wake_ >= 0) {
        incoming_.push_back(fd);
        ++held_;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        return;
      }
    }
  }
  ::close(fd);
}

void Shedder::stop() {
  {
    std::lock_guard lock(mu_);
    // A repeated call, such as the destructor's after an explicit stop(), ends here, so no
    // descriptor is closed twice.
    if (stopping_) return;
    stopping_ = true;
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : incoming_) ::close(fd);
  incoming_.clear();
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

void Shedder::run() {
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  char buf[4096];
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      for (int fd : incoming_) clients.push_back(Client{fd, Clock::now() + idle_, 0, {}, false});
      incoming_.clear();
    }
    auto now = Clock::now();
    auto next = now + std::chrono::hours(1);
    for (const Client& c : clients) next = std::min(next, c.deadline);
    // Rounded up: with 0.4 ms left, truncation would give 0 and the loop would spin until the
    // deadline. A deadline already past counts as zero.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration{}));
    // Slot 0 is the eventfd, so client i sits at fds[i + 1]; the client list must keep its order
    // until the loop below is over.
    fds.assign(1, pollfd{wake_, POLLIN, 0});
    for (const Client& c : clients) fds.push_back(pollfd{c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      std::uint64_t count;
      // Reading resets the counter; otherwise each later poll would return at once.
      [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
    }
    now = Clock::now();
    auto answer = [&](Client& c) {
      [[maybe_unused]] ssize_t n = ::send(c.fd, answer_.data(), answer_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(c.fd, SHUT_WR);
      c.answered = true;
      c.bytes = 0;
      c.deadline = now + std::min(idle_, kLinger);
    };
    std::size_t closed = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      bool done = false;
      if (fds[i + 1].revents) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
          // The client finished sending: nothing is left unread, so the close is orderly.
          if (!c.answered) answer(c);
          done = true;
        } else if (n < 0) {
          done = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        } else if (c.answered) {
          c.bytes += static_cast<std::size_t>(n);
          done = c.bytes > kMaxDrainBytes;
        } else {
          c.tail.append(buf, static_cast<std::size_t>(n));
          c.bytes += static_cast<std::size_t>(n);
          if (c.tail.find("\r\n\r\n") != std::string::npos || c.bytes >= max_header_) {
            answer(c);
          } else {
            // Three bytes are enough to find a blank line split between reads: a kept "\r\n\r"
            // matches once the next read starts with "\n".
            c.tail.erase(0, c.tail.size() - std::min<std::size_t>(c.tail.size(), 3));
          }
        }
      } else if (now >= c.deadline) {
        if (c.answered) {
          done = true;
        } else {
          answer(c);
        }
      }
      if (done) {
        ::close(c.fd);
        c.fd = -1;
        ++closed;
      }
    }
    if (closed == 0) continue;
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    std::lock_guard lock(mu_);
    // The places are given back only after the descriptors are closed, so capacity_ bounds the
    // open ones.
    held_ -= closed;
  }
  for (const Client& c : clients) ::close(c.fd);
}

}  // namespace hfm::shell
