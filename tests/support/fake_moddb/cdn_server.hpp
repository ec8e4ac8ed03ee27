#pragma once
// The HTTPS test server with the fake mod database and the archive plugin (cdn.py):
// mod details on mods.hollowfen.net, their release archives on cdn.hollowfen.net.
#include <stdexcept>
#include <string>

#include "foundation/http/client.hpp"
#include "foundation/url/guards.hpp"
#include "services/moddb/moddb.hpp"
#include "support/https_server/https_server.hpp"

namespace hfm::testing {

class CdnServer {
 public:
  // `mods`: how many mods the fake mod database serves.
  explicit CdnServer(int mods = 300)
      : server_(HttpsServerOptions{"",
                                   {HFM_SOURCE_DIR "/tests/support/fake_moddb/fake_moddb.py",
                                    HFM_SOURCE_DIR "/tests/support/fake_moddb/cdn.py"}}),
        mods_(mods) {
    script("[]");
  }

  // Routes tried before the two catch-alls; `cdn_keys` are extra keys of the cdn route.
  void script(const std::string& routes_before, const std::string& cdn_keys = "") const {
    std::string before = routes_before.substr(1, routes_before.size() - 2);
    server_.set_routes("[" + before + (before.find_first_not_of(" \n") == std::string::npos ? "" : ",") +
                       R"({"host": "cdn.hollowfen.net", "path": "/files/*", "handler": "cdn")" +
                       (cdn_keys.empty() ? "" : ", " + cdn_keys) +
                       R"(}, {"path": "/api/*", "handler": "fake_moddb", "mods": )" + std::to_string(mods_) +
                       "}]");
  }

  // The mod database client (30 s, trusted redirects) wired to this server.
  hfm::http::HttpClient client() const {
    auto built = hfm::http::build_http_client(
        hfm::http::kUserAgent, hfm::moddb::kModDbTimeout,
        hfm::http::make_redirect_policy(hfm::url::is_trusted_moddb_url, hfm::moddb::kModDbRedirectLimit),
        hfm::http::TestTransport{server_.ca_file(), server_.connect_to()});
    if (!built.ok()) throw std::runtime_error(built.error());
    return built.value();
  }

  HttpsServer& server() { return server_; }
  const HttpsServer& server() const { return server_; }

 private:
  HttpsServer server_;
  int mods_;
};

}  // namespace hfm::testing
