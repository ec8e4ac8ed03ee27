/*
 * Queues calls under a lock and takes them off on one loop thread, which looks up each command and
 * either runs it in place or starts a detached thread for it. The state both kinds of thread need
 * is in a shared block, so a detached call can outlive the Dispatcher. shutdown() refuses new
 * calls, lets the loop empty the queue, then waits a bounded time for the async calls.
 */
#include "lib/dispatcher.hpp"

#include <atomic>
#include <system_error>

namespace hfm::shell {

// mu guards queue, stopping and async_running. cv wakes the loop and async_cv wakes shutdown().
// The table and handle are set before the loop thread starts and are not reassigned.
struct Dispatcher::Shared {
  std::shared_ptr<const commands::CommandTable> table;
  std::shared_ptr<commands::AppHandle> handle;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> queue;
  bool stopping = false;
  std::size_t async_running = 0;
  std::condition_variable async_cv;
};

Dispatcher::Dispatcher(std::shared_ptr<const commands::CommandTable> table,
                       std::shared_ptr<commands::AppHandle> handle)
    : shared_(std::make_shared<Shared>()) {
  shared_->table = std::move(table);
  shared_->handle = std::move(handle);
  thread_ = std::thread([this] { loop(); });
}

Dispatcher::~Dispatcher() { shutdown(); }

void Dispatcher::invoke(std::string command, std::string args_json, Reply reply) {
  enqueue(Job{std::move(command), std::move(args_json), std::move(reply), {}});
}

void Dispatcher::invoke_in_pieces(std::string command, std::string args_json, Reply reply,
                                  PiecesReply pieces) {
  enqueue(Job{std::move(command), std::move(args_json), std::move(reply), std::move(pieces)});
}

void Dispatcher::invoke_bytes(std::string command, Reply reply) {
  enqueue(Job{std::move(command), std::nullopt, std::move(reply), {}});
}

void Dispatcher::enqueue(Job job) {
  {
    std::lock_guard lock(shared_->mu);
    if (!shared_->stopping) {
      shared_->queue.push_back(std::move(job));
      shared_->cv.notify_one();
      return;
    }
  }
  // Reached only when the job was not moved into the queue. The lock is released by now, so a
  // reply that makes another call does not deadlock.
  job.reply(false, "The application is shutting down");
}

namespace {

void answer(const Reply& reply, commands::Outcome outcome) {
  if (outcome.ok()) {
    reply(true, std::move(outcome).value());
  } else {
    reply(false, std::move(outcome).error());
  }
}

// Runs the call; an answer in pieces goes to `pieces` when the shell takes them.
void run_call(const commands::CommandTable::Entry& entry, commands::Call& call, const Reply& reply,
              const PiecesReply& pieces) {
  if (!pieces || !entry.run_pieces) {
    answer(reply, entry.run(call));
    return;
  }
  auto made = entry.run_pieces(call);
  if (!made.ok()) {
    // A failure goes to reply even when the shell takes pieces, so pieces is called only for an
    // answer that could be started.
    reply(false, std::move(made).error());
    return;
  }
  pieces(std::move(made.value().next));
}

}  // namespace

void Dispatcher::loop() {
  std::shared_ptr<Shared> s = shared_;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
      // Tests the queue rather than the flag: calls accepted before shutdown are still taken off
      // and handled before the loop ends.
      if (s->queue.empty()) return;
      job = std::move(s->queue.front());
      s->queue.pop_front();
    }
    const commands::CommandTable::Entry* entry = s->table->find(job.command);
    if (!entry) {
      job.reply(false, "Command " + job.command + " not found");
      continue;
    }
    if (!entry->async) {
      commands::Call call(std::move(job.command), job.args, s->handle);
      run_call(*entry, call, job.reply, job.pieces);
      continue;
    }
    {
      // Counted before the thread starts, so shutdown() cannot see zero while a call is about to
      // begin.
      std::lock_guard lock(s->mu);
      ++s->async_running;
    }
    // Each async call is a task of its own: nothing queues behind another.
    auto reply = std::make_shared<Reply>(std::move(job.reply));
    // The reply is shared with the thread, not moved into it, because the catch below needs it if
    // the thread cannot start.
    try {
      std::thread([s, entry, reply, pieces = std::move(job.pieces), command = std::move(job.command),
                   args = std::move(job.args)]() mutable {
        {
          // The inner scope destroys the call before the count drops and shutdown() may stop
          // waiting.
          commands::Call call(std::move(command), args, s->handle);
          run_call(*entry, call, *reply, pieces);
        }
        std::lock_guard lock(s->mu);
        --s->async_running;
        s->async_cv.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      // Out of threads: this call fails, the dispatch goes on.
      {
        std::lock_guard lock(s->mu);
        --s->async_running;
        s->async_cv.notify_all();
      }
      (*reply)(false, std::string("Failed to start the command: ") + e.what());
    }
  }
}

void Dispatcher::shutdown(std::chrono::milliseconds async_wait) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
    shared_->cv.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::unique_lock lock(shared_->mu);
  shared_->async_cv.wait_for(lock, async_wait, [&] { return shared_->async_running == 0; });
}

}  // namespace hfm::shell
