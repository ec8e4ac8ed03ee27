#pragma once
// Kills a change of several steps after each of its steps in turn, as kill -9 would (the
// HFM_TEST_SEAMS step marks): a child process runs it from the same start and gets
// SIGKILL after step 1, a fresh child after step 2, and so on until one run ends by
// itself. After each child the start-up recovery runs here and the folder is recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fs/crash_steps.hpp"
#include "support/files.hpp"

namespace hfm::testing {

// Every regular file below `root` with its content, by "/"-separated relative path.
using FolderState = std::map<std::string, std::string>;

inline FolderState folder_state(const std::filesystem::path& root) {
  FolderState out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      out[it->path().lexically_relative(root).generic_string()] = read_file(it->path());
  }
  return out;
}

struct StepRuns {
  std::vector<FolderState> killed;  // after the kill at step 1, 2, ... and the recovery
  FolderState finished;             // after the run that ended by itself
};

// `change` runs in the child and says whether it succeeded; `recover` runs here after
// each child. The child's wait is bounded: one that hangs is killed and reported.
inline StepRuns kill_at_every_step(const std::filesystem::path& root, const std::filesystem::path& start,
                                   const std::function<bool()>& change, const std::function<void()>& recover,
                                   int max_steps = 200) {
  StepRuns runs;
  for (int step = 1; step <= max_steps; ++step) {
    std::filesystem::remove_all(root);
    std::filesystem::copy(start, root, std::filesystem::copy_options::recursive);
    const pid_t child = ::fork();
    if (child == 0) {
      fs::seams::kill_after_step(step);
      ::_exit(change() ? 0 : 1);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the change hung at step " << step;
        return runs;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    recover();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      runs.killed.push_back(folder_state(root));
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the change failed when run to its end";
    runs.finished = folder_state(root);
    return runs;
  }
  ADD_FAILURE() << "no run ended by itself within " << max_steps << " steps";
  return runs;
}

}  // namespace hfm::testing
