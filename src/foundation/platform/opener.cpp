#include "foundation/platform/opener.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace hfm::platform {

namespace {

#ifdef HFM_TEST_SEAMS
// Tests cannot start a browser: with HFM_TEST_OPEN_LOG set, each opened URI is appended
// to that file (one per line) instead, and HFM_TEST_OPEN_FAIL makes opening fail.
bool test_open(const std::string& uri, Status& out) {
  const char* log = std::getenv("HFM_TEST_OPEN_LOG");
  if (!log || !*log) return false;
  if (const char* fail = std::getenv("HFM_TEST_OPEN_FAIL"); fail && *fail) {
    out = err(fail);
    return true;
  }
  std::ofstream(log, std::ios::app) << uri << '\n';
  out = Status{};
  return true;
}
#endif

// GIO's functions, from the library opened on the first use rather than at start-up: with
// GLib, GObject and their own dependencies it is nine shared libraries that a run which
// opens nothing never needs.
#define HFM_GIO_FUNCTIONS(X)           \
  X(g_app_info_launch_default_for_uri) \
  X(g_error_free) X(g_file_new_for_path) X(g_file_get_uri) X(g_free) X(g_object_unref)

struct GioApi {
#define HFM_GIO_MEMBER(name) decltype(&::name) name = nullptr;
  HFM_GIO_FUNCTIONS(HFM_GIO_MEMBER)
#undef HFM_GIO_MEMBER
};

GioApi g_api;
std::string g_load_error;

std::string open_gio() {
  void* lib = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return std::string("could not load GIO: ") + (why ? why : "unknown error");
  }
#define HFM_GIO_LOAD(name)                                                  \
  g_api.name = reinterpret_cast<decltype(g_api.name)>(::dlsym(lib, #name)); \
  if (!g_api.name) return "GIO lacks " #name;
  HFM_GIO_FUNCTIONS(HFM_GIO_LOAD)
#undef HFM_GIO_LOAD
  return {};
}

const GioApi* load_gio(std::string& error) {
  static std::once_flag once;
  std::call_once(once, [] { g_load_error = open_gio(); });
  error = g_load_error;
  return g_load_error.empty() ? &g_api : nullptr;
}

}  // namespace

Status open_uri(const std::string& uri) {
#ifdef HFM_TEST_SEAMS
  if (Status s; test_open(uri, s)) return s;
#endif
  std::string load_error;
  const GioApi* gio = load_gio(load_error);
  if (!gio) return err(std::move(load_error));
  GError* error = nullptr;
  if (!gio->g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error && error->message ? error->message : "no handler for the address";
    if (error) gio->g_error_free(error);
    return err(std::move(message));
  }
  return {};
}

Status open_folder(const std::filesystem::path& folder) {
  std::string load_error;
  const GioApi* gio = load_gio(load_error);
  if (!gio) return err(std::move(load_error));
  GFile* file = gio->g_file_new_for_path(folder.c_str());
  char* uri = gio->g_file_get_uri(file);
  std::string text = uri ? uri : "";
  gio->g_free(uri);
  gio->g_object_unref(file);
  if (text.empty()) return err("could not build an address for the folder");
  return open_uri(text);
}

}  // namespace hfm::platform
