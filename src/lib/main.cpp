#include <cstdio>
#include <cstdlib>

#include "foundation/core/memory.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  hfm::memory::configure_allocator();
  const int code = hfm::shell::run(argc, argv);
  // The exit hook has run: every task was asked to stop and waited for, and every file
  // the program owns is written and synced. A task or command that did not end within
  // the hook's bound may still be running: end without running static destructors
  // underneath it.
  std::fflush(nullptr);
  std::_Exit(code);
}
