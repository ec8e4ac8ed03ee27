#pragma once
// What a shell (the window, the browser mode) and the core exchange: commands in, one
// reply per command, events out. Both shells speak only through these two interfaces.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace hfm::shell {

// ok: `json` is the command's compact JSON result.
// !ok: `json` is the rejection message as plain text (not JSON-quoted).
using Reply = std::function<void(bool ok, std::string json)>;

// A successful answer made a piece at a time: each call appends the next piece of the
// JSON text to `out`; false once there is none left. Called on the shell's own thread.
using Pieces = std::function<bool(std::string& out)>;
using PiecesReply = std::function<void(Pieces)>;

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // `args_json` is the JSON text of the argument object. `reply` is called exactly once,
  // possibly from another thread; the shell moves it to its own thread if it must.
  virtual void invoke(std::string command, std::string args_json, Reply reply) = 0;
  // For a shell that can write an answer as it is made: a command that answers in pieces
  // hands them to `pieces` instead of `reply` (failures still go to `reply`). Exactly one
  // of the two is called.
  virtual void invoke_in_pieces(std::string command, std::string args_json, Reply reply, PiecesReply) {
    invoke(std::move(command), std::move(args_json), std::move(reply));
  }
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event to the page; `payload_json` is compact JSON. Safe from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace hfm::shell
