#pragma once
// The table of the commands the page may call, and what a command body is handed.
//
// Each area registers its commands where it builds their bodies:
//
//   void register_profile_commands(CommandTable& t) {
//     t.add_sync("rename_profile", [](Call& c) -> Result<std::vector<ModProfile>> {
//       HFM_TRY(std::string id, c.arg<std::string>("profileId"));
//       HFM_TRY(std::string name, c.arg<std::string>("newName"));
//       HFM_TRY(auto dir, c.handle().config_dir());
//       return profiles::rename_profile(dir, id, name);
//     });
//   }
//
// A body returns Result<T> (T encoded compactly as its JSON) or Status (null). Arguments
// are read in the order the body asks for them; the first failure is the call's answer.
// A body whose answer is too large to hold twice returns Result<JsonPieces>: the shell
// then writes the text piece by piece as the producer makes it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"

namespace hfm::commands {

// The compact JSON text of a result, or the rejection text.
using Outcome = Result<std::string>;

// A result's compact JSON text made a piece at a time: each call of `next` appends the
// next piece to `out` and returns false once there is none left (appending nothing). It
// owns what it encodes and may run on another thread after the body has returned.
struct JsonPieces {
  std::function<bool(std::string& out)> next;
};

// Every piece, in one text.
std::string join_pieces(JsonPieces pieces);

class Call {
 public:
  // `args_text` is the argument object's JSON text; text that is not JSON, or nullopt,
  // is a raw bytes payload.
  Call(std::string command, const std::optional<std::string>& args_text, std::shared_ptr<AppHandle> handle);
  Call(std::string command, json::Value args, std::shared_ptr<AppHandle> handle);

  const std::string& command() const { return command_; }
  AppHandle& handle() const { return *handle_; }
  AppState& state() const { return handle_->state(); }
  // For work that outlives the call (background tasks).
  const std::shared_ptr<AppHandle>& shared_handle() const { return handle_; }

  // The argument under the camelCase `key`, decoded as T. A std::optional<T> is absent
  // when the key is missing or null; any other type requires the key.
  // "invalid args `{key}` for command `{command}`: {cause}"
  template <class T>
  Result<T> arg(std::string_view key) const {
    if (!args_) return invalid(key, bytes_payload_cause(key));
    const json::Value* v = args_->find(key);
    if (!v) {
      if constexpr (json::is_optional<T>::value) {
        return T{};
      } else {
        return invalid(key, missing_key_cause(key));
      }
    }
    auto decoded = json::decode_value<T>(*v);
    if (!decoded.ok()) return invalid(key, decoded.error());
    return decoded;
  }

 private:
  Error invalid(std::string_view key, const std::string& cause) const;
  std::string missing_key_cause(std::string_view key) const;
  std::string bytes_payload_cause(std::string_view key) const;

  std::string command_;
  std::optional<json::Value> args_;  // nullopt: bytes payload
  std::shared_ptr<AppHandle> handle_;
};

class CommandTable {
 public:
  using Runner = std::function<Outcome(Call&)>;
  using PiecesRunner = std::function<Result<JsonPieces>(Call&)>;
  struct Entry {
    std::string name;
    bool async = false;
    Runner run;  // the whole text
    // Set for a body that answers in pieces: its answer without joining them.
    PiecesRunner run_pieces;
  };

  // Sync commands are answered one after another in delivery order; async commands
  // each run as a task of their own, at the same time as any other call.
  template <class F>
  void add_sync(std::string name, F body) {
    add_body(std::move(name), false, std::move(body));
  }
  template <class F>
  void add_async(std::string name, F body) {
    add_body(std::move(name), true, std::move(body));
  }

  // Exact, case-sensitive match; nullptr for a name that is not a command.
  const Entry* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

 private:
  void add(std::string name, bool async, Runner run, PiecesRunner run_pieces = {});

  template <class F>
  void add_body(std::string name, bool async, F body) {
    using R = std::remove_cvref_t<std::invoke_result_t<F&, Call&>>;
    if constexpr (std::is_same_v<R, Result<JsonPieces>>) {
      auto shared = std::make_shared<F>(std::move(body));
      add(
          std::move(name), async,
          [shared](Call& call) -> Outcome {
            auto result = (*shared)(call);
            if (!result.ok()) return result.take_error();
            return join_pieces(std::move(result).value());
          },
          [shared](Call& call) { return (*shared)(call); });
    } else {
      add(std::move(name), async, wrap(std::move(body)));
    }
  }

  template <class F>
  static Runner wrap(F body) {
    return [body = std::move(body)](Call& call) -> Outcome {
      auto result = body(call);
      using R = std::remove_cvref_t<decltype(result)>;
      if (!result.ok()) return result.take_error();
      if constexpr (std::is_same_v<R, Status>) {
        return json::encode_null();
      } else if constexpr (std::is_same_v<R, Result<json::RawJson>>) {
        return std::move(result.value().text);  // encoded already: handed on, not copied
      } else {
        return json::encode_compact(result.value());
      }
    };
  }

  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace hfm::commands
