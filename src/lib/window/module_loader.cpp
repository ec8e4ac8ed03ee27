/*
 * Loads the window library from the executable's own folder and hands out the function table that
 * its entry point returns. The first call does the work, and its outcome, table or error text, is
 * kept for later calls, so a failed load is not tried again.
 */
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "lib/window/module.hpp"

namespace hfm::window {

Result<const ModuleApi*> load_window_module() {
  static std::once_flag once;
  static const ModuleApi* api = nullptr;
  static std::string error;
  std::call_once(once, [] {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      error = "cannot locate the executable: " + ec.message();
      return;
    }
    const auto path = exe.parent_path() / kModuleFile;
    // The handle is never closed, because the table points into the library.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      error = why ? why : "dlopen failed";
      return;
    }
    using Entry = const ModuleApi* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(lib, kModuleEntry));
    if (entry == nullptr) {
      error = std::string(kModuleEntry) + " not found in " + path.string();
      return;
    }
    api = entry();
  });
  if (api == nullptr) return err(error);
  return api;
}

}  // namespace hfm::window
