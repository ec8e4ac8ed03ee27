#include <algorithm>
#include <atomic>
#include <system_error>

#include "foundation/task/task.hpp"

namespace hfm::task {

void parallel_for(std::size_t n, const LoopOptions& options, const std::function<void(std::size_t)>& f) {
  if (n == 0) return;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      if (options.stop.stop_requested()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      f(i);
    }
  };
  const std::size_t workers = std::min(std::max<std::size_t>(options.workers, 1), n);
  const std::size_t helpers = options.caller_joins ? workers - 1 : workers;
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (std::size_t w = 0; w < helpers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers; the ones started, and this thread if needed, do the rest
    }
  }
  if (options.caller_joins || threads.empty()) work();
  // The jthreads join as they go out of scope.
}

}  // namespace hfm::task
