/*
 * Builds redirect policies and judges one redirect at a time, the count before the target.
 */
#include "foundation/http/redirect.hpp"

#include <utility>

namespace hfm::http {

RedirectPolicy make_redirect_policy(HostTest host_test, std::size_t limit) {
  return RedirectPolicy{limit, std::move(host_test)};
}

RedirectPolicy no_redirects() { return RedirectPolicy{}; }

Status redirect_policy(std::size_t limit, const HostTest& host_test, const url::Url& target,
                       std::span<const url::Url> chain) {
  // The chain includes the first request, so a limit of 1 already refuses the first redirect.
  if (chain.size() >= limit) return err(std::string(kTooManyRedirects));
  // An empty host_test refuses every target.
  if (target.scheme() == "https" && host_test && host_test(target)) return {};
  return err(std::string(kBlockedRedirect));
}

}  // namespace hfm::http
