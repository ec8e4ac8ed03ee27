#include <cstdio>
#include <cstdlib>

#include "lib/run.hpp"

int main(int argc, char** argv) {
  const int code = hfm::shell::run(argc, argv);
  // The exit hook has run and every file the program owns is written and synced. An
  // asynchronous command that outlived the dispatcher's grace period may still be running:
  // end without running static destructors underneath it.
  std::fflush(nullptr);
  std::_Exit(code);
}
