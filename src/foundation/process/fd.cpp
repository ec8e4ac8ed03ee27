/*
 * Implements the owning descriptor: moves transfer the number and leave -1 behind, and reads and
 * writes retry when a signal interrupts them. An empty Fd reports EBADF's text without a system
 * call.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "foundation/process/process.hpp"

namespace hfm::process {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    // Closes the descriptor held so far; without the self-check above, a self-move would close the
    // one it should keep.
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status Fd::write_all(std::string_view bytes) const {
  if (fd_ < 0) return err(std::strerror(EBADF));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<bool> Fd::write_within(std::string_view bytes, std::chrono::milliseconds timeout) const {
  if (fd_ < 0) return err(std::strerror(EBADF));
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0))
    return err(std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    // Writing comes before the clock is looked at, so even a zero timeout sends what fits at once.
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return err(std::strerror(errno));
    // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    // The poll result is not inspected further: after readiness, a timeout or a hang-up, the next
    // write decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return err(std::strerror(errno));
  }
  return true;
}

Result<std::size_t> Fd::read_some(char* buffer, std::size_t size) const {
  if (fd_ < 0) return err(std::strerror(EBADF));
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return err(std::strerror(errno));
  }
}

}  // namespace hfm::process
