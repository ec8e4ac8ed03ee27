#pragma once
// Pieces of the window shared between its source files; not part of the public API.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bridge.hpp"
#include "lib/window/window.hpp"

namespace hfm::window::detail {

// Runs `fn` on the GTK main thread: at once when called there while the loop runs,
// otherwise from an idle source. WebKit and GTK objects may only be touched there.
void run_on_main(std::function<void()> fn);

// Serves `page` under hfm://localhost/ for as long as `context` lives.
void register_page_scheme(WebKitWebContext* context, PageSource page);

// True for a URI of a document that the bridge answers.
bool is_page_uri(std::string_view uri);

// Connects the "hfm" script message handler of `manager` to `commands`.
void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* parent,
                   shell::CommandSink& commands);

// Answers the dialog plug-in's commands ("plugin:dialog|..."); false for any other name.
bool handle_dialog_command(std::string_view command, std::string_view args_json, GtkWindow* parent,
                           const shell::Reply& reply);

// The page's call `{cmd, args}` split into the name and the compact JSON of the arguments.
struct PageCall {
  std::string command;
  std::string args_json;
};
std::optional<PageCall> parse_page_call(std::string_view message_json);

// The options of the open and save dialogs, as the page sends them.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
  std::string default_path;  // empty: none
};
// Reads `{options: {...}}` or the options object itself; a message when malformed.
std::optional<DialogOptions> parse_dialog_options(std::string_view args_json, std::string& error);

// A JSON string literal, or JSON array of them, for the dialog's answer.
std::string json_string(std::string_view utf8);
std::string json_string_array(const std::vector<std::string>& utf8);

// The application icon, 64x64, drawn at run time. The caller owns the reference.
GdkPixbuf* make_icon();

}  // namespace hfm::window::detail
