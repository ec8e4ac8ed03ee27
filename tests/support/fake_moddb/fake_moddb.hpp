#pragma once
// The fake mod database: the HTTPS test server with the fake_moddb.py plugin, serving
// /api/mods, /api/mod/{id}, /api/tags and /api/gameversions from generated fixtures.
//
//   hfm::testing::FakeModDb db;                      // 300 mods
//   auto client = db.client();                       // reaches it as mods.hollowfen.net
//   db.script(R"([{"path": "/api/tags", "status": 503}])");  // failures go before the data
//   db.count("/api/mod/");                           // requests whose path starts so
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/client.hpp"
#include "support/https_server/https_server.hpp"

namespace hfm::testing {

class FakeModDb {
 public:
  explicit FakeModDb(int mods = 300);

  HttpsServer& server() { return server_; }
  int mod_count() const { return mods_; }

  // Routes (a JSON array) tried before the fake data; replaces the earlier script.
  // A route with "handler": "fake_moddb" serves the real answer with its delivery
  // keys (delay_ms, chunked, status...).
  void script(std::string_view routes_array_json);
  void clear_script() { script("[]"); }

  // The mod database client (30 s, trusted redirects) wired to this server.
  http::HttpClient client(std::chrono::milliseconds total_timeout = std::chrono::milliseconds(30000)) const;

  std::vector<LoggedRequest> requests() const { return server_.requests(); }
  void clear_log() const { server_.clear_log(); }
  // Requests whose target starts with `prefix` ("/api/mod/", "/api/mods?...").
  std::size_t count(std::string_view prefix) const;

  // The generated name of mod `i`, as the fixtures write it.
  static std::string mod_name(int i);

 private:
  HttpsServer server_;
  int mods_;
};

}  // namespace hfm::testing
