#pragma once
// Long work off the calling thread, in one of two shapes:
//
// - bounded parallel loops: f(i) for every i < n on at most k threads, indices taken
//   in order, results kept in index order;
// - long-lived work with a stop request: `start_task` runs a body on a thread of its
//   own, `StopScope` registers work running on the caller's thread. Both are listed in
//   one registry, so that the exit hook can ask every one of them to stop and wait a
//   bounded time for them with `stop_all_tasks`.
//
// Bodies see the stop request through a std::stop_token and are expected to return
// soon after it (the HTTP client's waits honour it).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/core/result.hpp"

namespace hfm::task {

// ---------------------------------------------------------------- parallel loops

struct LoopOptions {
  // At most this many calls run at once (0 counts as 1).
  std::size_t workers = 1;
  // The calling thread works as one of `workers`; otherwise it only waits (and still
  // works when no thread can be started).
  bool caller_joins = true;
  // Indices not yet started when a stop is requested are skipped.
  std::stop_token stop;
};

// Calls f(i) once for every i < n, i taken in increasing order as a worker frees up.
// Returns when every started call has returned. Threads that cannot be started leave
// their share to the others. `f` must be safe to call from several threads at once.
void parallel_for(std::size_t n, const LoopOptions& options, const std::function<void(std::size_t)>& f);

// parallel_for collecting f(i) into slot i. An index skipped by a stop request has an
// empty slot.
template <class F>
auto parallel_map(std::size_t n, const LoopOptions& options, F&& f)
    -> std::vector<std::optional<std::invoke_result_t<F&, std::size_t>>> {
  std::vector<std::optional<std::invoke_result_t<F&, std::size_t>>> out(n);
  parallel_for(n, options, [&](std::size_t i) { out[i].emplace(f(i)); });
  return out;
}

// ---------------------------------------------------------------- stoppable work

namespace detail {
struct Entry;
}

// Registers the work of the calling thread for as long as it lives. Its token is
// stopped by `request_stop` or by `stop_all_tasks` (at once when that already ran).
class StopScope {
 public:
  explicit StopScope(std::string_view name);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

  std::stop_token token() const;
  void request_stop() const;

 private:
  std::shared_ptr<detail::Entry> entry_;
};

// A running long-lived task. Move-only; dropping the handle asks the task to stop and
// waits for it (like std::jthread), unless `detach` let it go on by itself.
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept;
  ~TaskHandle();

  void request_stop() const;
  // True while the body has not returned.
  bool running() const;
  // Waits for the body to return.
  void join();
  // The task goes on alone; it stays registered until its body returns.
  void detach();

 private:
  friend Result<TaskHandle> start_task(std::string_view, std::function<void(std::stop_token)>);
  std::shared_ptr<detail::Entry> entry_;
  std::jthread thread_;
};

// Runs body(token) on a new thread, registered under `name`.
// Failure: "Failed to start {name}: {cause}".
Result<TaskHandle> start_task(std::string_view name, std::function<void(std::stop_token)> body);

// Asks every registered task and scope to stop (and every one registered later, at
// once), then waits until none is left or `limit` has passed. Returns the names of those
// still running.
std::vector<std::string> stop_all_tasks(std::chrono::milliseconds limit);

// Names of the registered tasks and scopes, in no particular order.
std::vector<std::string> running_tasks();

#ifdef HFM_TEST_SEAMS
// Lets tasks start unstopped again after `stop_all_tasks`.
void allow_tasks_again_for_tests();
#endif

}  // namespace hfm::task
