#pragma once
// The desktop shell on Linux: one GTK window holding a WebKitGTK view that shows the
// embedded page under the hfm://localhost/ scheme, carries the page's commands to a
// CommandSink and the core's events back to the page.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bridge.hpp"

namespace hfm::window {

// The origin the page is served from; the bridge answers only documents under it.
inline constexpr std::string_view kPageOrigin = "hfm://localhost";

// One file served to the view; the body is shared, not copied, for each request.
struct PageFile {
  std::string mime;  // empty: guessed from the path's extension
  std::shared_ptr<const std::string> body;
};

// What the view is given to show: a lookup of request paths ("/index.html", "/assets/x.js")
// and the content security policy sent with every response.
struct PageSource {
  std::function<std::optional<PageFile>(std::string_view path)> find;
  std::string content_security_policy;
};

// True when a display server can be reached (DISPLAY or WAYLAND_DISPLAY is set).
bool display_available();

// Opens the window, loads /index.html from `page` and runs the GTK main loop until the
// window is closed or quit_window() is called; returns the exit code (0 after a close).
// `on_ready` runs on the main thread once the window exists; the sink it receives stays
// valid for the rest of the process and drops events once the window is gone.
// Returns 1 at once when GTK cannot be initialised (no display).
int run_window(shell::CommandSink& commands, std::function<void(shell::EventSink&)> on_ready,
               PageSource page);

// Asks the running window to close and run_window() to return `exit_code`. Safe from any
// thread; does nothing when no window runs.
void quit_window(int exit_code);

}  // namespace hfm::window
