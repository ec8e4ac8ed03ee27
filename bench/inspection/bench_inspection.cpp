// Dependency inspection of a batch of 24 mods against the loopback HTTPS server with
// 20 ms added to every answer: requests, round trips, TLS handshakes and body bytes per
// inspected mod, and the batch's wall time, for small, large and huge archives.
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/url/guards.hpp"
#include "foundation/zip/format.hpp"
#include "services/dependencies/dependencies.hpp"
#include "support/https_server/https_server.hpp"

namespace {

using namespace hfm;

constexpr int kMods = 24;
// Fixed part of the byte target for each mod. The directory size and the packed size of
// modinfo.json are added: a directory of 300 bytes and an entry of 200 give 73,728 + 500 = 74,228
// bytes.
constexpr std::uint64_t kBodyAllowance = 72 * 1024;

struct Config {
  const char* name;
  std::uint64_t size;
  int entries;
};

http::HttpClient client_for(const testing::HttpsServer& server) {
  return http::build_http_client(http::kUserAgent, std::chrono::milliseconds(120000),
                                 http::make_redirect_policy(url::is_trusted_moddb_url, 5),
                                 http::TestTransport{server.ca_file(), server.connect_to()})
      .value();
}

// Both routes get the same delay, so detail requests and archive reads each pay the added latency.
// Size and entry count set the shape of the archives that the cdn handler serves.
std::string routes(const Config& c, int delay_ms) {
  return R"([{"host": "cdn.hollowfen.net", "path": "/files/*", "handler": "cdn", "delay_ms": )" +
         std::to_string(delay_ms) + R"(, "archive": {"size": )" + std::to_string(c.size) +
         R"(, "entries": )" + std::to_string(c.entries) +
         R"(}}, {"path": "/api/*", "handler": "fake_moddb", "mods": 300, "delay_ms": )" +
         std::to_string(delay_ms) + "}]";
}

// The directory size and modinfo.json's compressed size of one archive, read apart
// from the measurement.
std::pair<std::uint64_t, std::uint64_t> structure_of(const http::HttpClient& client,
                                                     const std::string& mainfile, std::uint64_t size) {
  auto u = url::parse(mainfile).value();
  // 65,557 bytes is the 22-byte end record of a ZIP plus its longest comment, 65,535, so the
  // record lies within this tail. Range ends are inclusive, hence size - 1. The smallest archive,
  // 307,200 bytes, is larger than that, so the subtraction does not wrap.
  auto tail = dependencies::fetch_byte_range(client, u, "tail", size - 65557, size - 1, 65557).value();
  auto eocd = dependencies::find_zip_eocd(tail.body);
  // The end is inclusive: offset 1000 and size 200 ask for bytes 1000 to 1199. The offset is
  // widened to 64 bits before the addition so that the sum cannot overflow a narrower type.
  auto cd = dependencies::fetch_byte_range(client, u, "cd", eocd->cd_offset,
                                           std::uint64_t{eocd->cd_offset} + eocd->cd_size - 1, 4u << 20)
                .value();
  auto entry = dependencies::find_modinfo_entry(cd.body);
  // An archive without a modinfo entry counts with a packed size of 0.
  return {eocd->cd_size, entry ? entry->compressed_size : 0};
}

}  // namespace

int main() {
  testing::HttpsServer server(
      testing::HttpsServerOptions{"",
                                  {HFM_SOURCE_DIR "/tests/support/fake_moddb/fake_moddb.py",
                                   HFM_SOURCE_DIR "/tests/support/fake_moddb/cdn.py"}});
  const Config configs[] = {
      {"300 KiB, 3 entries", 300 * 1024, 3},       {"20 MiB, 1 entry", 20u << 20, 1},
      {"20 MiB, 5000 entries", 20u << 20, 5000},   {"200 MiB, 1 entry", 200u << 20, 1},
      {"200 MiB, 5000 entries", 200u << 20, 5000},
  };
  std::vector<std::string> ids;
  // Ids 1 to 24, within the 300 mods that the fake_moddb route is set up with.
  for (int i = 1; i <= kMods; ++i) ids.push_back(std::to_string(i));

  std::printf("%-24s %9s %9s %9s %11s %13s %8s %8s\n", "archive", "req/mod", "rtt/mod", "tls/mod",
              "bytes/mod", "target/mod", "conns", "wall ms");
  for (const Config& c : configs) {
    // Warm-up without latency: the server builds each archive once, and every
    // mod's release URL and layout is learnt.
    server.set_routes(routes(c, 0));
    const http::HttpClient probe = client_for(server);
    std::map<std::string, std::uint64_t> targets;
    {
      moddb::ModDbState warm(probe);
      for (const auto& id : ids) {
        auto detail = moddb::fetch_mod_detail(warm, id).value();
        const std::string mainfile = *detail.releases.front().mainfile;
        auto [cd, packed] = structure_of(probe, mainfile, c.size);
        // Stored for each id, since the directory and modinfo.json can differ in size from mod to
        // mod.
        targets[id] = kBodyAllowance + cd + packed;
      }
    }
    server.set_routes(routes(c, 20));
    // Must follow the warm-up, whose requests would otherwise be counted as part of the batch.
    server.clear_log();

    // A fresh state and a fresh client: reusing the probe would bring along its open connections
    // and hide handshakes, and the warm state may already hold mod details.
    moddb::ModDbState state(client_for(server));
    const auto t0 = std::chrono::steady_clock::now();
    const auto rows = dependencies::inspect_mod_dependencies_batch(state, ids);
    const auto wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    std::size_t requests = 0;
    std::uint64_t archive_bytes = 0;
    std::map<std::string, std::set<int>> connections;
    for (const auto& r : server.requests()) {
      ++requests;
      // The set keeps each connection number once per host, however many requests it carried, so
      // its size is the number of connections opened there.
      connections[r.host].insert(r.connection);
      if (r.host == "cdn.hollowfen.net") archive_bytes += r.body_bytes_sent;
    }
    std::size_t handshakes = 0;
    std::size_t most_per_host = 0;
    for (const auto& [host, set] : connections) {
      // Each connection is taken as one TLS handshake.
      handshakes += set.size();
      most_per_host = std::max(most_per_host, set.size());
    }
    std::uint64_t target = 0;
    for (const auto& [id, t] : targets) target += t;
    // Falls back to 1 when no rows came back, so that the divisions below stay defined.
    const double n = static_cast<double>(rows.size() ? rows.size() : 1);
    // A request on a kept-alive connection is one round trip; a new connection adds
    // the TCP and TLS 1.3 handshakes (two more).
    const double rtt = static_cast<double>(requests + 2 * handshakes) / n;
    // With 24 rows, 72 requests and 8 connections this prints 3.00 requests, (72 + 16) / 24 = 3.67
    // round trips and 0.33 handshakes per mod. The target is divided by kMods instead, because it
    // was summed over all ids and not over the returned rows.
    std::printf("%-24s %9.2f %9.2f %9.2f %11.0f %13.0f %8zu %8.0f%s\n", c.name,
                static_cast<double>(requests) / n, rtt, static_cast<double>(handshakes) / n,
                static_cast<double>(archive_bytes) / n, static_cast<double>(target) / kMods, most_per_host,
                wall, rows.size() == kMods ? "" : "  (rows missing)");
  }
  std::printf("req/mod counts the detail request too; conns is the most connections to one host.\n");
  return 0;
}
