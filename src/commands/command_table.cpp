/*
 * Parses a page call's arguments, words their errors, and stores the command bodies. A Call parses
 * its text once, on construction; the header's arg template then looks keys up in that value and
 * returns here when one fails. The header's add_sync and add_async wrap a body and end in add,
 * whose entries find hands back.
 */
#include "commands/command_table.hpp"

namespace hfm::commands {

namespace {

// Absent text and unparsable text both give nullopt; the parse error is dropped, and the first
// arg() call reports a bytes payload.
std::optional<json::Value> parse_args(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = json::json_value_from_str(*text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

Call::Call(std::string command, const std::optional<std::string>& args_text,
           std::shared_ptr<AppHandle> handle)
    : command_(std::move(command)), args_(parse_args(args_text)), handle_(std::move(handle)) {}

Call::Call(std::string command, json::Value args, std::shared_ptr<AppHandle> handle)
    : command_(std::move(command)), args_(std::move(args)), handle_(std::move(handle)) {}

// Without newName, rename_profile answers: invalid args `newName` for command `rename_profile`:
// command rename_profile missing required key newName.
Error Call::invalid(std::string_view key, const std::string& cause) const {
  std::string m = "invalid args `";
  m += key;
  m += "` for command `";
  m += command_;
  m += "`: ";
  m += cause;
  return err(std::move(m));
}

std::string Call::missing_key_cause(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

std::string Call::bytes_payload_cause(std::string_view key) const {
  return "command " + command_ + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string join_pieces(JsonPieces pieces) {
  std::string out;
  while (pieces.next(out)) {
  }
  return out;
}

void CommandTable::add(std::string name, bool async, Runner run, PiecesRunner run_pieces) {
  // try_emplace keeps the first entry on a duplicate. The name is copied, not moved, because the
  // message below still needs it.
  auto [it, inserted] = entries_.try_emplace(name, Entry{name, async, std::move(run), std::move(run_pieces)});
  if (!inserted) throw std::logic_error("command registered twice: " + name);
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// Sorted by name, the map's order, not by registration.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

}  // namespace hfm::commands
