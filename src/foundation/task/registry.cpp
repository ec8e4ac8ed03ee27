/*
 * Keeps one process-wide set of running work, fed by scopes on the caller's thread and by tasks on
 * their own threads. Each piece of work shares an entry with the registry, carrying its name and
 * stop source. Entries join before the work begins and leave when it ends, and each departure
 * wakes stop_all_tasks, which waits for the set to empty. The registry's lock guards the set, the
 * stopping flag and each entry's done flag.
 */
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "foundation/task/task.hpp"

namespace hfm::task {

namespace detail {

struct Entry {
  std::string name;
  std::stop_source source;
  // Set once the work has ended; guarded by the registry's lock.
  bool done = false;
};

}  // namespace detail

namespace {

struct Registry {
  std::mutex lock;
  std::condition_variable changed;
  std::unordered_set<std::shared_ptr<detail::Entry>> running;
  bool stopping = false;

  std::shared_ptr<detail::Entry> add(std::string_view name) {
    auto entry = std::make_shared<detail::Entry>();
    entry->name = std::string(name);
    std::lock_guard guard(lock);
    // Checked under the lock that stop_all_tasks holds while it sets the flag and goes through the
    // set, so an entry is stopped either there or here and cannot slip between.
    if (stopping) entry->source.request_stop();
    running.insert(entry);
    return entry;
  }

  void remove(const std::shared_ptr<detail::Entry>& entry) {
    {
      std::lock_guard guard(lock);
      entry->done = true;
      running.erase(entry);
    }
    changed.notify_all();
  }
};

// Never destroyed: tasks may still end after static destructors would have run.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

StopScope::StopScope(std::string_view name) : entry_(registry().add(name)) {}
StopScope::~StopScope() { registry().remove(entry_); }
std::stop_token StopScope::token() const { return entry_->source.get_token(); }
void StopScope::request_stop() const { entry_->source.request_stop(); }

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
  if (this != &other) {
    // The body watches the entry's token, not the jthread's own, so the stop must be requested
    // here; otherwise the join in the next line could wait forever.
    request_stop();
    thread_ = std::move(other.thread_);  // joins the thread this handle held
    entry_ = std::move(other.entry_);
  }
  return *this;
}

TaskHandle::~TaskHandle() {
  request_stop();
  // thread_ joins as a member.
}

void TaskHandle::request_stop() const {
  // After detach or join the thread is not joinable and this does nothing, which is why destroying
  // a detached handle leaves its task running.
  if (entry_ && thread_.joinable()) entry_->source.request_stop();
}

bool TaskHandle::running() const {
  if (!entry_) return false;
  std::lock_guard guard(registry().lock);
  return !entry_->done;
}

void TaskHandle::join() {
  if (thread_.joinable()) thread_.join();
}

void TaskHandle::detach() {
  if (thread_.joinable()) thread_.detach();
}

Result<TaskHandle> start_task(std::string_view name, std::function<void(std::stop_token)> body) {
  TaskHandle handle;
  handle.entry_ = registry().add(name);
  try {
    handle.thread_ = std::jthread([entry = handle.entry_, body = std::move(body)] {
      body(entry->source.get_token());
      registry().remove(entry);
    });
  } catch (const std::system_error& e) {
    // Registration came before the thread, so a failed start must undo it, or stop_all_tasks would
    // wait its full limit for work that never ran.
    registry().remove(handle.entry_);
    return err("Failed to start " + std::string(name) + ": " + e.what());
  }
  return handle;
}

std::vector<std::string> stop_all_tasks(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  r.stopping = true;
  // Stop callbacks run inside request_stop with the lock held, so a callback must not call back
  // into the registry.
  for (const auto& entry : r.running) entry->source.request_stop();
  // The wait releases the lock, which lets ending tasks remove themselves; whatever remains at the
  // limit is reported by name.
  r.changed.wait_for(guard, limit, [&] { return r.running.empty(); });
  std::vector<std::string> left;
  for (const auto& entry : r.running) left.push_back(entry->name);
  return left;
}

std::vector<std::string> running_tasks() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::vector<std::string> names;
  for (const auto& entry : r.running) names.push_back(entry->name);
  return names;
}

#ifdef HFM_TEST_SEAMS
void allow_tasks_again_for_tests() {
  std::lock_guard guard(registry().lock);
  registry().stopping = false;
}
#endif

}  // namespace hfm::task
