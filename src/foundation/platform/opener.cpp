#include "foundation/platform/opener.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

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

}  // namespace

Status open_uri(const std::string& uri) {
#ifdef HFM_TEST_SEAMS
  if (Status s; test_open(uri, s)) return s;
#endif
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error && error->message ? error->message : "no handler for the address";
    if (error) g_error_free(error);
    return err(std::move(message));
  }
  return {};
}

Status open_folder(const std::filesystem::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  if (text.empty()) return err("could not build an address for the folder");
  return open_uri(text);
}

}  // namespace hfm::platform
