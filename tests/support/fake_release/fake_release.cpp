/*
 * Serves one release through a last route that matches every path. The constructor exports the
 * server's address and CA file to the environment, then publishes an empty release so that the
 * route exists from the start.
 */
#include "support/fake_release/fake_release.hpp"

namespace hfm::testing {

FakeReleaseSite::FakeReleaseSite() : server_(HttpsServerOptions::with_plugin(HFM_FAKE_RELEASE_PLUGIN)) {
  server_.export_env();
  publish("{}");
}

void FakeReleaseSite::publish(std::string_view release_json, std::string_view routes_before) const {
  const std::string release =
      R"({"path": "*", "handler": "fake_release", "release": )" + std::string(release_json) + "}";
  server_.set_routes(HttpsServer::with_last_route(routes_before, release));
}

std::size_t FakeReleaseSite::count(std::string_view prefix) const { return server_.count_requests(prefix); }

}  // namespace hfm::testing
