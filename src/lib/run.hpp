#pragma once
// The program's start-up, shells and shut-down.
#include <string>

namespace hfm::shell {

// What the shells are given: fixed identity, window and policy of the application.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string window_title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
};
AppContext build_app_context();

// Entry procedure: parses the command line, builds the state and the command table and
// runs the window, or the browser mode with --browser or without a display.
// Returns the process exit code.
int run(int argc, char** argv);

}  // namespace hfm::shell
