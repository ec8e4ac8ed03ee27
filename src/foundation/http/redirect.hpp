#pragma once
// Redirect policies: which redirect targets a client follows and how many.
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "foundation/core/result.hpp"
#include "foundation/url/url.hpp"

namespace hfm::http {

inline constexpr std::string_view kTooManyRedirects = "Too many HTTP redirects";
inline constexpr std::string_view kBlockedRedirect = "Blocked redirect to untrusted or insecure URL";

// Accepts or refuses a redirect target; must be safe to call from several threads.
using HostTest = std::function<bool(const url::Url&)>;

struct RedirectPolicy {
  std::size_t limit = 0;
  // Empty: redirects are never followed and the 3xx answer is handed to the caller.
  HostTest host_test;

  bool follows() const { return static_cast<bool>(host_test); }
};

RedirectPolicy make_redirect_policy(HostTest host_test, std::size_t limit);
RedirectPolicy no_redirects();

// Decides one redirect. `chain` holds the URLs already requested in this exchange,
// the first request's URL first: with limit 5 the fifth redirect is refused.
Status redirect_policy(std::size_t limit, const HostTest& host_test, const url::Url& target,
                       std::span<const url::Url> chain);

}  // namespace hfm::http
