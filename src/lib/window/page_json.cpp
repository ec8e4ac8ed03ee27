// JSON of the bridge: the page's call envelope and the dialog options.
#include <utility>

#include "foundation/json/json.hpp"
#include "lib/window/window_internal.hpp"

namespace hfm::window::detail {
namespace {

struct RawFilter {
  std::string name;
  std::vector<std::string> extensions;
};
inline auto json_record(json::Tag<RawFilter>) {
  using namespace json;
  return record<RawFilter>("DialogFilter", field_or_default("name", &RawFilter::name),
                           field_or_default("extensions", &RawFilter::extensions));
}

// Every field is optional, so a key the page leaves out is no error; parse_dialog_options() fills
// in the defaults.
struct RawOptions {
  std::optional<std::string> title;
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::vector<RawFilter>> filters;
  std::optional<std::string> default_path;
};
inline auto json_record(json::Tag<RawOptions>) {
  using namespace json;
  // The texts are the keys the page writes, so "defaultPath" must keep its spelling although the
  // member is named differently.
  return record<RawOptions>("DialogOptions", field("title", &RawOptions::title),
                            field("directory", &RawOptions::directory),
                            field("multiple", &RawOptions::multiple), field("filters", &RawOptions::filters),
                            field("defaultPath", &RawOptions::default_path));
}

}  // namespace

// Gives nullopt for text that is not JSON and for a missing or non-text `cmd`; the bridge then
// rejects the call.
std::optional<PageCall> parse_page_call(std::string_view message_json) {
  auto parsed = json::json_value_from_str(message_json);
  if (!parsed.ok()) return std::nullopt;
  const json::Value& message = parsed.value();
  const json::Value* cmd = message.find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::nullopt;
  const json::Value* args = message.find("args");
  PageCall call;
  call.command = cmd->get_string();
  // Missing and null arguments both become an empty object, so a command can always parse its
  // arguments: {"cmd":"x"} gives command x with {}.
  call.args_json = args == nullptr || args->is_null() ? "{}" : json::to_compact(*args);
  return call;
}

// `error` is written only when the result is nullopt.
std::optional<DialogOptions> parse_dialog_options(std::string_view args_json, std::string& error) {
  auto parsed = json::json_value_from_str(args_json);
  if (!parsed.ok()) {
    error = parsed.error();
    return std::nullopt;
  }
  // The options may come wrapped as `{options: {...}}` or on their own.
  const json::Value* source = &parsed.value();
  // {"options":{"title":"Pick"}} and {"title":"Pick"} give the same title. An `options` that is
  // not an object is not unwrapped, and the outer value is decoded instead.
  if (const json::Value* wrapped = source->find("options"); wrapped != nullptr && wrapped->is_object()) {
    source = wrapped;
  }
  auto raw = json::decode_value<RawOptions>(*source);
  if (!raw.ok()) {
    error = raw.error();
    return std::nullopt;
  }
  RawOptions& r = raw.value();
  DialogOptions options;
  options.title = r.title.value_or("");
  options.directory = r.directory.value_or(false);
  options.multiple = r.multiple.value_or(false);
  options.default_path = r.default_path.value_or("");
  // value_or() returns a copy that lives as long as the loop, so its strings and lists can be
  // moved out.
  for (RawFilter& f : r.filters.value_or(std::vector<RawFilter>{})) {
    options.filters.push_back(DialogFilter{std::move(f.name), std::move(f.extensions)});
  }
  return options;
}

std::string json_string(std::string_view utf8) {
  std::string out;
  json::append_quoted(out, utf8);
  return out;
}

// Used for a multiple selection even when it holds one path, so the page gets a list whenever it
// asked for several.
std::string json_string_array(const std::vector<std::string>& utf8) {
  std::string out;
  json::Writer writer(out, false);
  writer.begin_array();
  for (const auto& s : utf8) writer.string_value(s);
  writer.end_array();
  return out;
}

}  // namespace hfm::window::detail
