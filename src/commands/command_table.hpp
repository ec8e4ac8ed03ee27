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
  struct Entry {
    std::string name;
    bool async = false;
    Runner run;
  };

  // Sync commands are answered one after another in delivery order; async commands
  // each run as a task of their own, at the same time as any other call.
  template <class F>
  void add_sync(std::string name, F body) {
    add(std::move(name), false, wrap(std::move(body)));
  }
  template <class F>
  void add_async(std::string name, F body) {
    add(std::move(name), true, wrap(std::move(body)));
  }

  // Exact, case-sensitive match; nullptr for a name that is not a command.
  const Entry* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

 private:
  void add(std::string name, bool async, Runner run);

  template <class F>
  static Runner wrap(F body) {
    return [body = std::move(body)](Call& call) -> Outcome {
      auto result = body(call);
      using R = std::remove_cvref_t<decltype(result)>;
      if (!result.ok()) return result.take_error();
      if constexpr (std::is_same_v<R, Status>) {
        return json::encode_null();
      } else {
        return json::encode_compact(result.value());
      }
    };
  }

  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace hfm::commands
