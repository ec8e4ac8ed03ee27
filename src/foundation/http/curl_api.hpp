// libcurl's functions, from the library opened on the first HTTP client rather than at
// start-up: it brings some twenty shared libraries of its own (Kerberos, LDAP, SSH, ...)
// that a run without a request never needs.
#pragma once

#include <curl/curl.h>

#include <string>

namespace hfm::http::detail {

#define HFM_CURL_FUNCTIONS(X)                                                                            \
  X(global_init)                                                                                         \
  X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_strerror) X(easy_pause) X(multi_init) \
      X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_poll)         \
          X(multi_info_read) X(multi_wakeup) X(multi_strerror) X(share_init) X(share_cleanup)            \
              X(share_setopt) X(share_strerror) X(slist_append) X(slist_free_all)

struct CurlApi {
#define HFM_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  HFM_CURL_FUNCTIONS(HFM_CURL_MEMBER)
#undef HFM_CURL_MEMBER
};

// Opens libcurl and runs its global set-up once; the message says why when it cannot.
const CurlApi* load_curl(std::string& error);

// The loaded functions: only valid once load_curl has succeeded.
const CurlApi& curl();

}  // namespace hfm::http::detail
