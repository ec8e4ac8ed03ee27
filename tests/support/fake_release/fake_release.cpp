#include "support/fake_release/fake_release.hpp"

namespace hfm::testing {
namespace {

HttpsServerOptions options_with_plugin() {
  HttpsServerOptions o;
  o.plugins.push_back(HFM_FAKE_RELEASE_PLUGIN);
  return o;
}

}  // namespace

FakeReleaseSite::FakeReleaseSite() : server_(options_with_plugin()) {
  server_.export_env();
  publish("{}");
}

void FakeReleaseSite::publish(std::string_view release_json, std::string_view routes_before) const {
  const std::string release =
      R"({"path": "*", "handler": "fake_release", "release": )" + std::string(release_json) + "}";
  server_.set_routes(HttpsServer::with_last_route(routes_before, release));
}

std::size_t FakeReleaseSite::count(std::string_view prefix) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests()) {
    if (std::string_view(r.target).starts_with(prefix)) ++n;
  }
  return n;
}

}  // namespace hfm::testing
