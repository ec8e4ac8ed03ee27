/*
 * Keeps one slot per SharedClient value and hands out copies of its contents. shared_client picks
 * the slot under a mutex shared by all three, and build fills it when it is empty or belongs to a
 * different test transport.
 */
#include "foundation/http/shared_clients.hpp"

#include <array>
#include <mutex>
#include <string>

#include "foundation/url/guards.hpp"

#ifdef HFM_TEST_SEAMS
#include <cstdlib>
#endif

namespace hfm::http {

namespace {

using namespace std::chrono_literals;

Result<HttpClient> build(SharedClient which) {
  switch (which) {
    case SharedClient::ModDb: {
      auto client = build_http_client(kUserAgent, 30s,
                                      make_redirect_policy(url::is_trusted_moddb_url, kSharedRedirectLimit));
      if (client.ok()) return client;
      return build_fallback_http_client();
    }
    case SharedClient::Downloads:
      return build_http_client(kUserAgent, 180s,
                               make_redirect_policy(url::is_trusted_moddb_url, kSharedRedirectLimit));
    case SharedClient::Releases:
      return build_http_client(
          kUserAgent, 180s, make_redirect_policy(url::is_trusted_release_download_url, kSharedRedirectLimit));
  }
  return err("Failed to build HTTP client: unknown client");
}

struct Built {
  std::optional<Result<HttpClient>> client;
  std::string transport;  // the test transport it was built for
};

// Without the test seams the result is constant, so a filled slot is never rebuilt.
std::string test_transport() {
#ifdef HFM_TEST_SEAMS
  auto from_env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  // The separator keeps pairs apart: "ab" with "" and "a" with "b" would otherwise compare equal.
  return from_env("HFM_TEST_CA_FILE") + '\n' + from_env("HFM_TEST_CONNECT_TO");
#else
  return {};
#endif
}

}  // namespace

Result<HttpClient> shared_client(SharedClient which) {
  static std::mutex lock;
  static auto& built = *new std::array<Built, 3>;  // never destroyed: used until the end
  const std::string transport = test_transport();
  // Held through build, so simultaneous first callers wait for one result instead of each building
  // their own.
  std::lock_guard guard(lock);
  // The enumerator is the index, so a fourth one needs a larger array.
  Built& slot = built[static_cast<std::size_t>(which)];
  if (!slot.client || slot.transport != transport) {
    slot.client = build(which);
    slot.transport = transport;
  }
  return *slot.client;
}

}  // namespace hfm::http
