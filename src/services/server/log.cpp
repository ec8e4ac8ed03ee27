/*
 * Turns raw console bytes into bounded text lines and keeps the newest ones in memory.
 * LineSplitter collects bytes across chunks and passes finished lines to its callback; LogRing
 * stores lines under its own lock, so threads can push and read at once.
 */
#include <cstring>

#include "foundation/unicode/unicode.hpp"
#include "services/server/server.hpp"

namespace hfm::server {

LogRing::LogRing() { slots_.resize(kLogCapacity); }

void LogRing::push(ServerLogLine line) {
  std::lock_guard lock(mu_);
  // When full, the oldest slot is overwritten and head_ moves on, wrapping from 399 to 0.
  if (count_ == kLogCapacity) {
    slots_[head_] = std::move(line);
    head_ = (head_ + 1) % kLogCapacity;
    return;
  }
  slots_[(head_ + count_) % kLogCapacity] = std::move(line);
  ++count_;
}

std::vector<ServerLogLine> LogRing::lines() const {
  std::lock_guard lock(mu_);
  std::vector<ServerLogLine> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(slots_[(head_ + i) % kLogCapacity]);
  return out;
}

void LogRing::clear() {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < count_; ++i) slots_[(head_ + i) % kLogCapacity] = {};
  head_ = 0;
  count_ = 0;
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t n =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
    // Bytes over the limit are counted but not stored: a 5000-byte line keeps 4096, and seen_ at
    // 5000 makes emit add the mark.
    if (kept_.size() < kMaxLineBytes) kept_.append(bytes.data(), std::min(n, kMaxLineBytes - kept_.size()));
    seen_ += n;
    if (!lf) return;
    emit(true);
    bytes.remove_prefix(n + 1);
  }
}

void LineSplitter::finish() {
  if (!kept_.empty()) emit(false);
}

void LineSplitter::emit(bool at_lf) {
  if (at_lf && !kept_.empty() && kept_.back() == '\r') kept_.pop_back();
  std::string line = unicode::to_valid_utf8_lossy(kept_);
  if (seen_ > kMaxLineBytes) line += "... [truncated]";
  kept_.clear();
  seen_ = 0;
  on_line_(std::move(line));
}

}  // namespace hfm::server
