// Commands from the page: `postMessage(JSON.stringify({cmd, args}))` on the "hfm" handler;
// the promise resolves with the result's JSON text or rejects with the error text.
#include <atomic>
#include <memory>
#include <utility>

#include "foundation/core/memory.hpp"
#include "lib/window/window_internal.hpp"

namespace hfm::window::detail {
namespace {

constexpr const char* kHandlerName = "hfm";

struct MainTask {
  std::function<void()> fn;
};

gboolean run_task(gpointer data) {
  static_cast<MainTask*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<MainTask*>(data); }

// Holds the page's pending answer until the sink replies, from whatever thread. Every
// use of the WebKit objects, the final release included, happens on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    JSCContext* context = context_;
    run_on_main([reply, context] {
      if (reply != nullptr) {
        webkit_script_message_reply_return_error_message(reply, "The command ended without an answer");
        webkit_script_message_reply_unref(reply);
      }
      g_object_unref(context);
    });
  }

  void answer(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    if (reply == nullptr) return;  // answered already
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    run_on_main([reply, context, ok, text = std::move(text)]() mutable {
      if (ok) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
      const std::size_t size = text.size();
      std::string().swap(text);
      memory::after_answer(size);
    });
  }

 private:
  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* context_;
};

struct Bridge {
  WebKitWebView* view;
  GtkWindow* parent;
  shell::CommandSink* commands;
};

void reject_now(WebKitScriptMessageReply* reply, const char* message) {
  webkit_script_message_reply_return_error_message(reply, message);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* bridge = static_cast<Bridge*>(user_data);
  // Only our own top-level document may call; frames are forbidden by the policy anyway.
  const char* uri = webkit_web_view_get_uri(bridge->view);
  if (uri == nullptr || !is_page_uri(uri)) {
    reject_now(reply, "Commands are only accepted from the application's own page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    reject_now(reply, "A command must be sent as JSON text");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::optional<PageCall> call = parse_page_call(text);
  g_free(text);
  if (!call) {
    reject_now(reply, "A command must be a JSON object with a text `cmd`");
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  shell::Reply answer = [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); };
  if (handle_dialog_command(call->command, call->args_json, bridge->parent, answer)) return TRUE;
  bridge->commands->invoke(std::move(call->command), std::move(call->args_json), std::move(answer));
  return TRUE;
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn();
    return;
  }
  // An idle source rather than g_main_context_invoke: that one may run the function on
  // the calling thread whenever the main loop is not holding the context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new MainTask{std::move(fn)}, free_task);
}

void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* parent,
                   shell::CommandSink& commands) {
  auto* bridge = new Bridge{view, parent, &commands};
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::hfm", G_CALLBACK(on_message), bridge,
      [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace hfm::window::detail
