#pragma once
// Carries the shells' calls to the command table. Sync commands are answered one after
// another, in delivery order, on one dispatch thread of their own (so the window never
// waits for a body); each async command runs on a thread of its own at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "lib/bridge.hpp"

namespace hfm::shell {

class Dispatcher final : public CommandSink {
 public:
  Dispatcher(std::shared_ptr<const commands::CommandTable> table,
             std::shared_ptr<commands::AppHandle> handle);
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // `args_json` that is not JSON text counts as a raw bytes payload.
  void invoke(std::string command, std::string args_json, Reply reply) override;
  void invoke_in_pieces(std::string command, std::string args_json, Reply reply, PiecesReply pieces) override;
  // A call whose arguments are raw bytes rather than a JSON object.
  void invoke_bytes(std::string command, Reply reply);

  // Answers no further calls; waits for the dispatch thread and, up to `async_wait`,
  // for running async tasks (those still running afterwards keep the state alive).
  void shutdown(std::chrono::milliseconds async_wait = std::chrono::milliseconds(2000));

 private:
  struct Job {
    std::string command;
    std::optional<std::string> args;  // nullopt: bytes payload
    Reply reply;
    PiecesReply pieces;  // empty: the answer is joined
  };
  struct Shared;

  void loop();
  void enqueue(Job job);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace hfm::shell
