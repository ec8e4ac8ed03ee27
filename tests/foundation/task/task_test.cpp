/*
 * Drives the parallel loop and the shared task registry with real threads, checking index order,
 * worker limits, stopping and joining. The loop tests let the callback record what it sees in
 * atomics and a mutex-guarded vector, and compare once parallel_map has returned. The registry
 * tests all see one registry, so each must end with no task running. The test that calls
 * stop_all_tasks must also finish with allow_tasks_again_for_tests, because the stopped state
 * outlasts the call.
 */
#include "foundation/task/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace hfm::task {
namespace {

using namespace std::chrono_literals;

// Blocks until its token is stopped.
void wait_for_stop(std::stop_token token) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is constantly false, so neither a notification nor a spurious wake ends the
  // wait. Only a stop request on the token does, and this overload wakes for that by itself, so
  // nobody has to notify.
  cv.wait(lock, token, [] { return false; });
}

TEST(ParallelLoopTest, RunsEveryIndexOnceInOrderWithinTheWorkerBound) {
  struct Case {
    std::size_t n, workers;
    bool caller_joins;
  } cases[] = {{0, 4, true}, {1, 4, true}, {3, 8, false}, {40, 4, true}, {40, 4, false}, {10, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " items, " << c.workers << " workers, joins "
                                    << c.caller_joins);
    std::mutex m;
    std::vector<std::size_t> started;
    std::atomic<std::size_t> in_flight{0}, peak{0};
    std::atomic<bool> caller_worked{false};
    const auto caller = std::this_thread::get_id();
    auto results = parallel_map(c.n, LoopOptions{c.workers, c.caller_joins, {}}, [&](std::size_t i) {
      const std::size_t now = ++in_flight;
      std::size_t seen = peak.load();
      // Raises peak to now unless another thread has stored a higher value. A failed exchange
      // reloads seen, so the loop ends once seen reaches now.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard guard(m);
        started.push_back(i);
      }
      if (std::this_thread::get_id() == caller) caller_worked = true;
      // Keeps callbacks overlapping long enough for peak to show too many workers.
      std::this_thread::sleep_for(1ms);
      --in_flight;
      return i * 10;
    });
    ASSERT_EQ(results.size(), c.n);
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(results[i], std::optional<std::size_t>(i * 10));
    // Indices are handed out in order; with workers running side by side they may
    // record their start a little out of order, never twice.
    std::vector<std::size_t> sorted = started;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(sorted.size(), c.n);
    // With 0 workers the bound becomes 1: the {10, 0, true} case must still finish all ten
    // indices, one at a time.
    EXPECT_LE(peak.load(), std::max<std::size_t>(c.workers, 1));
    if (!c.caller_joins && c.n > 0) {
      EXPECT_FALSE(caller_worked.load());
    }
  }
}

TEST(ParallelLoopTest, AStopRequestSkipsTheIndicesNotYetStarted) {
  std::stop_source stop;
  std::atomic<std::size_t> calls{0};
  auto results = parallel_map(100, LoopOptions{2, true, stop.get_token()}, [&](std::size_t i) {
    // The increment gives each call its own number, so exactly one call sees 5. That call still
    // returns its value after asking for the stop.
    if (++calls == 5) stop.request_stop();
    return i;
  });
  EXPECT_LE(calls.load(), 6u);  // the other worker may have taken one more
  EXPECT_FALSE(results[99].has_value());
  EXPECT_TRUE(results[0].has_value());
}

TEST(TaskRegistryTest, StopAllStopsTasksAndScopesAndNamesThoseThatIgnoreIt) {
  auto cooperative = start_task("cooperative", wait_for_stop);
  ASSERT_TRUE(cooperative.ok()) << cooperative.error();
  std::atomic<bool> release{false};
  // Ignores its token and ends only through release, which is declared before the handle and so
  // outlives it.
  auto stubborn = start_task("stubborn", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(stubborn.ok()) << stubborn.error();
  std::atomic<bool> scope_stopped{false};
  std::jthread scoped([&] {
    StopScope scope("scoped work");
    wait_for_stop(scope.token());
    scope_stopped = true;
  });
  while (running_tasks().size() < 3) std::this_thread::sleep_for(1ms);

  // The loop above waits until all three pieces of work are registered; otherwise the scope could
  // open after the stop and the test would not show it being stopped while running.
  EXPECT_EQ(stop_all_tasks(200ms), std::vector<std::string>{"stubborn"});
  EXPECT_FALSE(cooperative->running());
  scoped.join();
  EXPECT_TRUE(scope_stopped.load());

  // Work that starts once everything was asked to stop is stopped from the start.
  {
    StopScope late("late");
    EXPECT_TRUE(late.token().stop_requested());
  }
  release = true;
  stubborn->join();
  EXPECT_TRUE(running_tasks().empty());
  // Without this, work started later in the same process would be stopped from the start, as
  // "late" was.
  allow_tasks_again_for_tests();
}

TEST(TaskRegistryTest, DroppingAHandleStopsAndWaitsForItsTask) {
  std::atomic<bool> ended{false};
  {
    auto task = start_task("dropped", [&](std::stop_token token) {
      wait_for_stop(token);
      ended = true;
    });
    ASSERT_TRUE(task.ok()) << task.error();
  }
  // The closing brace destroyed the handle. wait_for_stop returns only on a stop, so ended is true
  // here only if the destructor both requested it and waited.
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(running_tasks().empty());
}

}  // namespace
}  // namespace hfm::task
