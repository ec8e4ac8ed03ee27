/*
 * Drains a byte source into one string and fails once more than the limit has arrived. Sources
 * stack: bytes from memory or a descriptor reach the reading loop directly or through the
 * inflating source, and the loop sees only read calls. A source reports the bare cause of a
 * failure, and the loop adds the caller's label.
 */
#include "foundation/fs/bounded_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "foundation/core/limits.hpp"
#include "foundation/fs/error_text.hpp"

namespace hfm::fs {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The most that a size given in advance reserves at once: a file may claim a size
// that it does not hold.
constexpr std::uint64_t kMaxExpected = 16 * 1024 * 1024;

// `expected` (0: unknown) is the size the source will likely have: a source of that
// size is read into one buffer, and one more byte confirms its end.
Result<std::string> read_expecting(ByteSource& source, std::uint64_t limit, std::string_view label,
                                   std::uint64_t expected) {
  // One extra byte tells too much from just enough: with limit 4, five bytes fail and four pass.
  // At the largest value the addition would wrap to 0 and nothing would be read.
  const std::uint64_t cap = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  std::string out;
  std::uint64_t total = 0;
  std::uint64_t chunk = kChunk;
  // With 100 expected, the first full read takes 100 bytes and the next asks for 1; a 0 there ends
  // the loop. The extra reserved byte spares that probe a reallocation.
  if (expected > 0 && expected < cap && expected <= kMaxExpected) {
    out.reserve(static_cast<std::size_t>(expected) + 1);
    chunk = expected;
  }
  while (total < cap) {
    const std::uint64_t want64 = cap - total;
    const std::size_t want = static_cast<std::size_t>(want64 < chunk ? want64 : chunk);
    const std::size_t old = out.size();
    out.resize(old + want);
    auto got = source.read(reinterpret_cast<std::uint8_t*>(out.data() + old), want);
    if (!got.ok()) return err(limits::read_failed_message(label, got.error()));
    out.resize(old + *got);
    if (*got == 0) break;
    total += *got;
    chunk = expected > 0 && total == expected ? 1 : kChunk;
  }
  if (total > limit) return err(limits::exceeds_message(label, limit));
  return out;
}

}  // namespace

Result<std::string> read_limited(ByteSource& source, std::uint64_t limit, std::string_view label) {
  return read_expecting(source, limit, label, 0);
}

Result<std::size_t> MemorySource::read(std::uint8_t* buf, std::size_t n) {
  const std::size_t k = n < bytes_.size() ? n : bytes_.size();
  if (k > 0) std::memcpy(buf, bytes_.data(), k);
  bytes_.remove_prefix(k);
  return k;
}

Result<std::size_t> FdSource::read(std::uint8_t* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return err(errno_text(errno));
  }
}

InflateSource::InflateSource(ByteSource& compressed)
    : compressed_(compressed), in_buf_(std::make_unique<std::uint8_t[]>(kChunk)) {}

Result<std::size_t> InflateSource::read(std::uint8_t* buf, std::size_t n) {
  if (n == 0) return std::size_t{0};
  // Returning 0 would mean the end of the stream, so the loop goes on while a call yields no
  // output. The buffer is refilled only when the inflater asks for input.
  for (;;) {
    if (inflater_.finished()) return std::size_t{0};
    if (inflater_.needs_input() && !input_ended_) {
      HFM_TRY(const std::size_t got, compressed_.read(in_buf_.get(), kChunk));
      if (got == 0) {
        input_ended_ = true;
      } else {
        inflater_.set_input(std::string_view(reinterpret_cast<const char*>(in_buf_.get()), got));
      }
    }
    HFM_TRY(const std::size_t produced, inflater_.inflate(buf, n, input_ended_));
    if (produced > 0) return produced;
  }
}

Result<std::string> read_file_limited(int fd, std::uint64_t limit, std::string_view label) {
  FdSource source(fd);
  struct stat st {};
  // The size is only a hint: pipes, failed fstat calls and files reporting 0 count as unknown.
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return read_expecting(source, limit, label, sized ? static_cast<std::uint64_t>(st.st_size) : 0);
}

Result<std::string> read_inflated_limited(ByteSource& compressed, std::uint64_t limit,
                                          std::string_view label) {
  // The limit counts decompressed bytes, so a small input that expands hugely is still stopped.
  InflateSource source(compressed);
  return read_limited(source, limit, label);
}

Result<std::string> read_inflated_limited(std::string_view compressed, std::uint64_t limit,
                                          std::string_view label) {
  MemorySource raw(compressed);
  return read_inflated_limited(raw, limit, label);
}

}  // namespace hfm::fs
