/*
 * Resolves libcurl's functions into one process-wide table, which load_curl fills and curl() then
 * hands out without a check.
 */
#include "foundation/http/curl_api.hpp"

#include <dlfcn.h>

#include <mutex>

namespace hfm::http::detail {
namespace {

CurlApi g_api;
std::string g_error;

std::string open_curl() {
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return std::string("could not load libcurl: ") + (why ? why : "unknown error");
  }
// Each symbol is cast to the type of its table member, which curl.h declares; the first one
// missing ends the loading with its name.
#define HFM_CURL_LOAD(name)                                                         \
  g_api.name = reinterpret_cast<decltype(g_api.name)>(::dlsym(lib, "curl_" #name)); \
  if (!g_api.name) return "libcurl lacks curl_" #name;
  HFM_CURL_FUNCTIONS(HFM_CURL_LOAD)
#undef HFM_CURL_LOAD
  if (CURLcode rc = g_api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) return g_api.easy_strerror(rc);
  return {};
}

}  // namespace

const CurlApi* load_curl(std::string& error) {
  // A failure is kept as well: later calls return the same error without trying again.
  static std::once_flag once;
  std::call_once(once, [] { g_error = open_curl(); });
  error = g_error;
  return g_error.empty() ? &g_api : nullptr;
}

const CurlApi& curl() { return g_api; }

}  // namespace hfm::http::detail
