#pragma once
// The mod database's HTTP client (trusted redirects only) wired to an HTTPS test server.
#include <chrono>
#include <stdexcept>
#include <string>

#include "foundation/http/client.hpp"
#include "foundation/url/guards.hpp"
#include "services/moddb/moddb.hpp"
#include "support/https_server/https_server.hpp"

namespace hfm::testing {

// Throws std::runtime_error when the client cannot be built (a test cannot go on without it).
inline http::HttpClient moddb_client_for(const HttpsServer& server,
                                         std::chrono::milliseconds total_timeout = moddb::kModDbTimeout) {
  auto built = http::build_http_client(
      http::kUserAgent, total_timeout,
      http::make_redirect_policy(url::is_trusted_moddb_url, moddb::kModDbRedirectLimit),
      http::TestTransport{server.ca_file(), server.connect_to()});
  if (!built.ok()) throw std::runtime_error("mod database test client: " + built.error());
  return std::move(built).value();
}

}  // namespace hfm::testing
