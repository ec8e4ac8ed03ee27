// The main window: GTK window, web view, navigation policy, links, events and the loop.
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/core/version.hpp"
#include "foundation/json/json.hpp"
#include "lib/event_queue.hpp"
#include "lib/window/window_internal.hpp"

namespace hfm::window {
namespace {

using detail::run_on_main;

// GTK reads this as a C string, so the constant behind it must end with a null character.
constexpr const char* kTitle = kAppWindowTitle.data();
// Names the folders that hold the page's stored data; after a change, the page would start with
// empty storage.
constexpr const char* kIdentifier = "com.hollowfen.modmanager";
constexpr int kWidth = 1160;
constexpr int kHeight = 760;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 620;

// Reaches the view from any thread. It outlives every window: the core may still emit
// (a stopping server's last lines) after run_window() has returned. Events wait in a
// bounded queue and go to the page together, in one call per turn of the main loop.
class ViewEvents final : public shell::EventSink {
 public:
  // Callable from any thread. The first event schedules a flush and later ones join the queue:
  // three events before the loop's next turn cause one script call with six texts.
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      // Without a window there is no receiver, so the event is dropped, not kept for a later
      // window.
      if (!attached_) return;
      pending_.push(event, std::move(payload_json));
      if (flush_scheduled_) return;
      flush_scheduled_ = true;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, flush, nullptr, nullptr);
  }

  // Main thread only.
  void attach(WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    view_ = view;
    attached_ = true;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    view_ = nullptr;
    attached_ = false;
    // Events still waiting are discarded. flush_scheduled_ stays as it is, because an idle call
    // already posted still runs, finds no view and clears the flag itself.
    pending_.take_all();
  }

  static ViewEvents& instance() {
    static auto* events = new ViewEvents;  // never destroyed, see above
    return *events;
  }

 private:
  static gboolean flush(gpointer) {
    ViewEvents& self = instance();
    std::deque<shell::QueuedEvent> batch;
    WebKitWebView* view = nullptr;
    {
      std::lock_guard lock(self.mutex_);
      // The flag is cleared under the same lock that empties the queue. An event that arrives
      // afterwards therefore schedules a new flush and cannot be left behind.
      self.flush_scheduled_ = false;
      batch = self.pending_.take_all();
      view = self.view_;
    }
    // The lock is released by now, so emitting threads do not wait for WebKit. The view cannot
    // vanish in between, as detach() runs on this same thread.
    if (view != nullptr && !batch.empty()) send(view, batch);
    return G_SOURCE_REMOVE;
  }

  static void send(WebKitWebView* view, const std::deque<shell::QueuedEvent>& batch_events) {
    const char* uri = webkit_web_view_get_uri(view);
    // If the view is not at one of the application's own pages, the batch is dropped.
    if (uri == nullptr || !detail::is_page_uri(uri)) return;
    // Names and payloads travel as an argument, never as script text: one JSON list of
    // texts, name then payload, which the page reads in one go.
    std::string batch = "[";
    for (const shell::QueuedEvent& e : batch_events) {
      // More than the opening bracket means that an event precedes this one. The event "log" with
      // payload {"n":1} becomes ["log","{\"n\":1}"], so the page receives the payload as JSON
      // text.
      if (batch.size() > 1) batch.push_back(',');
      json::append_quoted(batch, e.name);
      batch.push_back(',');
      json::append_quoted(batch, e.payload);
    }
    batch.push_back(']');
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // The key becomes the name of the variable that the script below reads, so the two must match.
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    // Each event has its own try, so a handler that throws does not stop the rest of the batch.
    // Until the page has defined the dispatcher, batches are dropped.
    static constexpr char kBody[] =
        "if (typeof window.__hfmDispatchEvent === 'function') {"
        " const list = JSON.parse(batch);"
        " for (let i = 0; i < list.length; i += 2)"
        "  try { window.__hfmDispatchEvent(list[i], list[i + 1]); } catch (e) { console.error(e); }"
        "}";
    webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  // Guards all the fields below.
  std::mutex mutex_;
  bool attached_ = false;
  bool flush_scheduled_ = false;
  shell::EventQueue pending_;
  WebKitWebView* view_ = nullptr;
};

// State of one run_window() call, which owns it. `window` turns null once the window is destroyed,
// and `quitting` makes the first quit request the one that counts.
struct RunState {
  GtkWidget* window = nullptr;
  int exit_code = 0;
  bool quitting = false;
};

std::mutex g_run_mutex;
RunState* g_run = nullptr;  // the window that runs, guarded by g_run_mutex

bool opens_in_system_handler(const char* uri) {
  gchar* scheme = uri != nullptr ? g_uri_parse_scheme(uri) : nullptr;
  if (scheme == nullptr) return false;
  gchar* lower = g_ascii_strdown(scheme, -1);
  const std::string_view s(lower);
  const bool allowed = s == "http" || s == "https" || s == "mailto" || s == "tel";
  // `s` only views this buffer, so the comparison has to come before the release.
  g_free(lower);
  g_free(scheme);
  return allowed;
}

void open_in_system_handler(const char* uri) {
  GError* error = nullptr;
  // A failed launch is not reported; the error is only freed.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) g_clear_error(&error);
}

// Each path either uses or ignores the decision and returns TRUE, which tells WebKit that the
// matter is settled and its default handling must not run.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Responses have to be dealt with first, because the code after this block casts the decision to
  // a navigation one.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Nothing is ever downloaded into the window.
    if (!webkit_response_policy_decision_is_mime_type_supported(response))
      webkit_policy_decision_ignore(decision);
    else
      webkit_policy_decision_use(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // target="_blank": never a second window; a web link goes to the system's handler.
    if (gesture && opens_in_system_handler(uri)) open_in_system_handler(uri);
    // Ignored whether or not the link was handed over, so a script without a user gesture opens
    // nothing at all.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  // Ctrl or Shift on a web link asks for a new tab or window in a browser; here the link goes to
  // the system's handler and the page stays.
  if (link_click && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 && opens_in_system_handler(uri)) {
    open_in_system_handler(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Everything else may only move within the application's own page. A plain click on a web link
  // without a new-window target therefore leads nowhere.
  if (uri != nullptr && detail::is_page_uri(uri))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null refuses to create a second view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// With the usual data folder this gives ~/.local/share/com.hollowfen.modmanager/webview.
std::string user_dir(const char* base, const char* leaf) {
  gchar* path = g_build_filename(base, kIdentifier, leaf, nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

// The returned view carries a floating reference, which the window takes over when the view is
// added to it.
WebKitWebView* make_view(PageSource page) {
  // Persistent storage for the page's display preferences, under the application's own folders.
  const std::string data_dir = user_dir(g_get_user_data_dir(), "webview");
  const std::string cache_dir = user_dir(g_get_user_cache_dir(), "webview");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The scheme must be known to the context before the first load, or the page's address could not
  // be resolved.
  detail::register_page_scheme(context, std::move(page));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                            settings, "user-content-manager", manager, nullptr));
  // The view holds its own references to these three.
  g_object_unref(manager);
  g_object_unref(settings);
  g_object_unref(context);
  return view;
}

// Runs before the view goes: from here on nothing may reach it.
void on_destroy(GtkWidget*, gpointer) {
  // Detaching comes first, so that a flush still waiting in the loop finds no view.
  ViewEvents::instance().detach();
  {
    std::lock_guard lock(g_run_mutex);
    // Tells a quit request that is still queued that there is nothing left to destroy.
    if (g_run != nullptr) g_run->window = nullptr;
  }
  gtk_main_quit();
}

#ifdef HFM_TEST_SEAMS
// Test builds only: once the page has loaded, run the script named by HFM_TEST_WINDOW_SCRIPT
// inside it, so an outside test can drive the real page through the real bridge.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* path = std::getenv("HFM_TEST_WINDOW_SCRIPT");
  if (path == nullptr || *path == '\0') return;
  gchar* script = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &script, &length, nullptr)) return;
  webkit_web_view_evaluate_javascript(view, script, static_cast<gssize>(length), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  g_free(script);
}
#endif

}  // namespace

// A variable that is set but empty counts as no display.
bool display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Blocks until the window is destroyed and returns the exit code, or 1 if GTK cannot start. The
// bridge keeps a pointer to `commands`, so it must outlive the call.
int run_window(shell::CommandSink& commands, std::function<void(shell::EventSink&)> on_ready,
               PageSource page) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  g_set_application_name("Hollowfen Mod Manager");

  auto state = std::make_unique<RunState>();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  if (GdkPixbuf* icon = detail::make_icon()) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }

  WebKitWebView* view = make_view(std::move(page));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
#ifdef HFM_TEST_SEAMS
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
#endif
  // Connected before the page loads, so that its first command already finds a handler.
  detail::attach_bridge(webkit_web_view_get_user_content_manager(view), view, GTK_WINDOW(window), commands);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  state->window = window;
  {
    std::lock_guard lock(g_run_mutex);
    g_run = state.get();
  }
  // From here on events are queued; those emitted earlier are dropped.
  ViewEvents::instance().attach(view);

  webkit_web_view_load_uri(view, "hfm://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));

  // The set-up hook runs once the loop is up, so that what it starts may already post to it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& hook = *static_cast<std::function<void(shell::EventSink&)>*>(data);
        // Calling an empty function would throw, hence the test. The sink may be kept after the
        // window has closed, because it is never destroyed.
        if (hook) hook(ViewEvents::instance());
        return G_SOURCE_REMOVE;
      },
      new std::function<void(shell::EventSink&)>(std::move(on_ready)),
      [](gpointer data) { delete static_cast<std::function<void(shell::EventSink&)>*>(data); });

  gtk_main();

  int exit_code = 0;
  {
    std::lock_guard lock(g_run_mutex);
    // Stays 0 when the user closes the window, as only quit_window() sets it.
    exit_code = state->exit_code;
    // Cleared before `state` is freed on return, so a late quit_window() from another thread finds
    // null, not a dangling pointer.
    g_run = nullptr;
  }
  // The window is gone; let the view's last callbacks and released objects settle.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return exit_code;
}

// Callable from any thread. The first call wins: after quit_window(3), a quit_window(0) changes
// nothing and run_window() returns 3. Without a running window it does nothing.
void quit_window(int exit_code) {
  {
    std::lock_guard lock(g_run_mutex);
    if (g_run == nullptr || g_run->quitting) return;
    g_run->quitting = true;
    g_run->exit_code = exit_code;
  }
  run_on_main([] {
    GtkWidget* window = nullptr;
    {
      std::lock_guard lock(g_run_mutex);
      // Looked up again because the user may have closed the window since the request was posted.
      if (g_run != nullptr) window = g_run->window;
    }
    // The lock must be free here: destroying the window runs on_destroy() at once, which takes the
    // same non-recursive mutex and would deadlock.
    if (window != nullptr) gtk_widget_destroy(window);
  });
}

}  // namespace hfm::window
