// The one symbol the window module exports.
#include "lib/window/module.hpp"

extern "C" __attribute__((visibility("default"))) const hfm::window::ModuleApi* hfm_window_module_api() {
  static const hfm::window::ModuleApi api{&hfm::window::run_window, &hfm::window::quit_window};
  return &api;
}
