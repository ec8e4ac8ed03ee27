#pragma once
// The HTTPS test server with the fake mod database and the archive plugin (cdn.py):
// mod details on mods.hollowfen.net, their release archives on cdn.hollowfen.net.
#include <string>

#include "foundation/http/client.hpp"
#include "support/fake_moddb/moddb_client.hpp"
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
  hfm::http::HttpClient client() const { return moddb_client_for(server_); }

  HttpsServer& server() { return server_; }
  const HttpsServer& server() const { return server_; }

 private:
  HttpsServer server_;
  int mods_;
};

}  // namespace hfm::testing
