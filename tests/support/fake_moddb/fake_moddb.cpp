#include "support/fake_moddb/fake_moddb.hpp"

#include "support/fake_moddb/moddb_client.hpp"

namespace hfm::testing {

FakeModDb::FakeModDb(int mods)
    : server_(HttpsServerOptions::with_plugin(HFM_FAKE_MODDB_PLUGIN)), mods_(mods) {
  clear_script();
}

void FakeModDb::script(std::string_view routes_array_json) {
  std::string catch_all =
      R"({"path": "/api/*", "handler": "fake_moddb", "mods": )" + std::to_string(mods_) + "}";
  server_.set_routes(HttpsServer::with_last_route(routes_array_json, catch_all));
}

http::HttpClient FakeModDb::client(std::chrono::milliseconds total_timeout) const {
  return moddb_client_for(server_, total_timeout);
}

std::size_t FakeModDb::count(std::string_view prefix) const { return server_.count_requests(prefix); }

std::string FakeModDb::mod_name(int i) {
  // Hex escapes take in every hex digit that follows, so some literals are split: "\x9C" directly
  // before "ber" would swallow the "be".
  static const char* const adj[] = {"Better",
                                    "Simple",
                                    "Rustic",
                                    "\xC3\x9C"
                                    "ber",
                                    "Ancient",
                                    "Glowing",
                                    "\xC3\x89p\xC3\xA9"
                                    "e",
                                    "Tiny",
                                    "\xD0\x9B\xD0\xB5\xD1\x81\xD0\xBD\xD0\xBE\xD0\xB9",
                                    "Hidden",
                                    "\xE6\xA3\xAE\xE3\x81\xAE",
                                    "Quiet"};
  static const char* const noun[] = {"Ruins",   "Forge", "Lanterns", "Wolves", "Bridges",
                                     "Gardens", "Caves", "Boats",    "Tools",  "Maps"};
  // For i = 25 this gives adj[1], noun[2] and the number: "Simple Lanterns 25". Word pairs repeat
  // after 120; the number keeps names distinct.
  return std::string(adj[i % 12]) + " " + noun[(i / 12) % 10] + " " + std::to_string(i);
}

}  // namespace hfm::testing
