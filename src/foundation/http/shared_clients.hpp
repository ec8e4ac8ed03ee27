#pragma once
// The named clients of the program, each built once and shared by every task that
// uses it, so that connections and TLS sessions are reused across requests.
#include <chrono>

#include "foundation/core/result.hpp"
#include "foundation/http/client.hpp"

namespace hfm::http {

inline constexpr std::size_t kSharedRedirectLimit = 5;

enum class SharedClient {
  ModDb,      // 30 s, redirects to trusted mod database hosts; falls back, never fails
  Downloads,  // mod archives: 180 s, redirects to trusted mod database hosts
  Releases,   // update downloads: 180 s, redirects to the release download hosts
};

// The client, built on first use. A build failure is kept and returned each time:
// "Failed to build HTTP client: {}". In test builds a client is built again when
// HFM_TEST_CA_FILE or HFM_TEST_CONNECT_TO changed since.
Result<HttpClient> shared_client(SharedClient which);

}  // namespace hfm::http
