#pragma once
// The window lives in a module of its own that is loaded only when a window is shown, so
// the browser mode never maps WebKitGTK and its dependencies.
#include "foundation/core/result.hpp"
#include "lib/window/window.hpp"

namespace hfm::window {

struct ModuleApi {
  int (*run_window)(shell::CommandSink&, std::function<void(shell::EventSink&)>, PageSource);
  void (*quit_window)(int);
};

inline constexpr const char* kModuleFile = "hollowfen-window.so";
inline constexpr const char* kModuleEntry = "hfm_window_module_api";

// Loads the module from the executable's own folder (once); the error names the cause.
Result<const ModuleApi*> load_window_module();

}  // namespace hfm::window
