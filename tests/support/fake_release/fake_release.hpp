#pragma once
// The fake release site: the HTTPS test server with the fake_release.py plugin, serving
// the latest-release JSON, the download redirects and the assets of one release.
//
//   hfm::testing::FakeReleaseSite site;   // every client built from now on reaches it
//   site.publish(R"({"tag": "v1.3.0", "assets": [{"name": "hfm-linux-x64.zip", "file": "..."}]})");
//   site.publish(release, R"([{"host": "api.github.com", "path": "/repos/*", "status": 503}])");
#include <string>
#include <string_view>

#include "support/https_server/https_server.hpp"

namespace hfm::testing {

class FakeReleaseSite {
 public:
  FakeReleaseSite();

  HttpsServer& server() { return server_; }
  // The release (a JSON object, keys as in the plugin), behind the routes of
  // `routes_before` (a JSON array) that are tried first.
  void publish(std::string_view release_json, std::string_view routes_before = "[]") const;
  // Requests whose path starts with `prefix`, on any host.
  std::size_t count(std::string_view prefix) const;

 private:
  HttpsServer server_;
};

}  // namespace hfm::testing
