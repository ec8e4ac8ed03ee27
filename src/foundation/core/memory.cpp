#include "foundation/core/memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace hfm::memory {
namespace {

using Block = BlockArena::Block;

constexpr std::size_t kMappedBlock = std::size_t{1} << 20;

// Mapped blocks given back, for the next arenas: at most eight, of at most 96 MiB in all,
// the newest first; the oldest go back to the system to make room.
class SpareBlocks {
 public:
  static SpareBlocks& instance() {
    static SpareBlocks* spares = new SpareBlocks;  // never destroyed: arenas may outlive statics
    return *spares;
  }

  // The smallest spare of `size` bytes or more, unless it is more than twice that.
  Block take(std::size_t size) {
    std::lock_guard lock(lock_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      const Block& b = spares_[i];
      if (b.size >= size && b.size <= 2 * size && (best == count_ || b.size < spares_[best].size)) best = i;
    }
    if (best == count_) return {};
    const Block b = spares_[best];
    std::move(spares_ + best + 1, spares_ + count_, spares_ + best);
    --count_;
    total_ -= b.size;
    return b;
  }

  // Keeps `b`; false when it is too large to keep.
  bool keep(const Block& b) {
    if (b.size > kMaxTotal) return false;
    std::lock_guard lock(lock_);
    while (count_ == kCount || total_ + b.size > kMaxTotal) {
      const Block old = spares_[--count_];
      total_ -= old.size;
      munmap(old.base, old.size);
    }
    std::move_backward(spares_, spares_ + count_, spares_ + count_ + 1);
    spares_[0] = b;
    ++count_;
    total_ += b.size;
    return true;
  }

 private:
  static constexpr std::size_t kCount = 8;
  static constexpr std::size_t kMaxTotal = std::size_t{96} << 20;
  std::mutex lock_;
  Block spares_[kCount];
  std::size_t count_ = 0;
  std::size_t total_ = 0;
};

Block acquire(std::size_t size) {
#if defined(__linux__)
  if (size >= kMappedBlock) {
    // Whole MiBs, so that the spares fit the next arenas of about the same size.
    const std::size_t len = (size + kMappedBlock - 1) & ~(kMappedBlock - 1);
    if (const Block spare = SpareBlocks::instance().take(len); spare.base != nullptr) return spare;
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    return {static_cast<char*>(m), len, true};
  }
#endif
  return {static_cast<char*>(::operator new(size)), size, false};
}

void release(const Block& b) {
#if defined(__linux__)
  if (b.mapped) {
    if (!SpareBlocks::instance().keep(b)) munmap(b.base, b.size);
    return;
  }
#endif
  ::operator delete(b.base);
}

}  // namespace

BlockArena::~BlockArena() {
  for (const Block& b : blocks_) release(b);
}

void* BlockArena::do_allocate(std::size_t bytes, std::size_t align) {
  if (static_cast<std::size_t>(end_ - cur_) < bytes + (align - 1)) {
    blocks_.reserve(blocks_.size() + 1);
    const Block b = acquire(std::max(next_block_, bytes + align));
    blocks_.push_back(b);
    cur_ = b.base;
    end_ = b.base + b.size;
    next_block_ = std::min<std::size_t>(b.size * 2, std::size_t{64} << 20);
  }
  const auto at = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~std::uintptr_t{align - 1};
  cur_ = reinterpret_cast<char*>(at + bytes);
  return reinterpret_cast<void*>(at);
}

}  // namespace hfm::memory
