// Writes the seed inputs of the fuzz targets into <out>/<target>/, made with the product's
// own encoders where it has them, so the seeds follow the formats as they change.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/p2p/relay_wire.hpp"
#include "foundation/zip/io.hpp"
#include "foundation/zip/writer.hpp"
#include "services/modpack/modpack.hpp"
#include "services/p2p/room_code.hpp"

namespace {

namespace fs = std::filesystem;
// Set by main() before any seed is written, as seed() builds its paths from it.
fs::path g_out;

// Creates the target's folder on first use, and a second run overwrites the files. Binary mode and
// the view's length keep CRLF and zero bytes exactly as given.
void seed(std::string_view target, std::string_view name, std::string_view bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}

// Ends the program with status 1 on an error, so no broken seed is written. The reference points
// into `r`: with a temporary argument it is valid only within the same full expression, as in the
// calls nested in seed() below.
template <class T>
const T& value_or_die(const hfm::Result<T>& r) {
  if (!r.ok()) {
    std::fprintf(stderr, "make_seeds: %s\n", r.error().c_str());
    std::exit(1);
  }
  return r.value();
}

hfm::modpack::ModpackManifest manifest() {
  hfm::modpack::ModpackManifest m;
  m.name = "Friday night";
  m.author = "fen";
  m.created_at = "2026-01-01T00:00:00Z";
  // One mod with a version and one without, so both forms of the optional field reach the
  // encoders.
  m.mods = {{"stonepaths", "Stone Paths", "1.2.0", true, "both"},
            {"lanterns", "Lanterns", std::nullopt, false, {}}};
  // The same path is added as an entry in modpack_seeds(), so manifest and bundle agree.
  m.included_configs = {"ModConfig/stonepaths.json"};
  return m;
}

void relay_seeds() {
  namespace relay = hfm::p2pnet::relay;
  // The blank line at the end is where the fuzz target stops reading headers, so in the "session"
  // seed the frames follow directly after it.
  const std::string upgrade =
      "GET /relay HTTP/1.1\r\nHost: relay.test\r\nUpgrade: hfm-relay/1\r\nConnection: Upgrade\r\n\r\n";
  seed("fuzz_relay_wire", "upgrade", upgrade);
  seed("fuzz_relay_wire", "session",
       upgrade + relay::frame(relay::Frame::Auth, std::string(32, 'k'), std::string(64, 's')) +
           relay::frame(relay::Frame::Send, std::string(32, 'd'), "datagram") +
           relay::frame(relay::Frame::Ping, "12345678"));
}

void room_code_seeds() {
  hfm::p2pnet::EndpointAddr addr;
  // The Ed25519 base point: a valid key.
  addr.id.fill(0x66);
  addr.id[0] = 0x58;
  // One relay URL, one IPv4 and one IPv6 address, so the ticket holds all three forms.
  addr.addrs.push_back(hfm::p2pnet::RelayUrl{"https://relay.hollowfen.net/"});
  addr.addrs.push_back(*hfm::p2pnet::parse_socket_addr("192.0.2.7:40123"));
  addr.addrs.push_back(*hfm::p2pnet::parse_socket_addr("[2001:db8::7]:40123"));
  hfm::p2p::RoomSecret secret{};
  // Gives 0, 17, 34 and so on, up to 255 at index 15; past that the cast would keep only the low
  // byte. Differing bytes make a shifted or reordered secret visible.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 17);
  seed("fuzz_room_code", "code", value_or_die(hfm::p2p::encode_room_code(addr, secret)));
  // The same ticket without the code around it, since the fuzz target also hands its raw input to
  // the JSON reader.
  seed("fuzz_room_code", "ticket.json", hfm::p2p::room_ticket_to_json({addr, secret}));
}

void modpack_seeds() {
  const auto m = manifest();
  seed("fuzz_share_code", "code", value_or_die(hfm::modpack::encode_share_code(m)));
  seed("fuzz_share_code", "manifest.json", hfm::modpack::manifest_compact_json(m));

  // Declared outside the block because the writer refers to it. The block ends the writer before
  // the finished bytes are read.
  hfm::zip::MemorySink sink;
  {
    hfm::zip::Writer w(sink);
    // The chain stops at the first failure, and finish() comes last because it completes the
    // archive. The name ending in a slash adds an empty folder entry.
    if (!w.add_entry("manifest.json", hfm::modpack::manifest_pretty_json(m)).ok() ||
        !w.add_entry("ModConfig/stonepaths.json", R"({"width": 3, "lit": true})").ok() ||
        !w.add_entry("ModConfig/sub/", "").ok() || !w.finish().ok()) {
      std::fprintf(stderr, "make_seeds: the bundle could not be written\n");
      std::exit(1);
    }
  }
  seed("fuzz_modpack_bundle", "bundle.zip", sink.data());
  seed("fuzz_modpack_bundle", "manifest.hfmpack", hfm::modpack::manifest_pretty_json(m));
}

void text_seeds() {
  // Both line forms of sha256sum: two spaces for text mode, and a space with an asterisk for
  // binary mode.
  seed("fuzz_release", "SHA256SUMS",
       "3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a  hfm-linux-x64.zip\n"
       "0000000000000000000000000000000000000000000000000000000000000000 *hfm-windows-x64.zip\n");
  // The first asset has a digest, equal to its line in the list above; the other two have none.
  seed("fuzz_release", "release.json",
       R"({"tag_name": "v1.3.0", "body": "Notes", "html_url": "https://example.invalid/r/1.3.0", "assets": [)"
       R"({"name": "hfm-linux-x64.zip", "browser_download_url": "https://example.invalid/a.zip",)"
       R"( "digest": "sha256:3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a"},)"
       R"({"name": "SHA256SUMS.txt", "browser_download_url": "https://example.invalid/SHA256SUMS.txt"},)"
       R"({"name": "setup.msi", "browser_download_url": "https://example.invalid/setup.msi"}]})");
  seed("fuzz_browser_request", "get",
       "GET /events?token=abc%20d HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept: text/event-stream\r\n\r\n");
  // Content-Length 2 covers just "{}", so the second request starts on the very next byte.
  seed("fuzz_browser_request", "pipelined",
       "POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\n"
       "Content-Length: 2\r\n\r\n{}GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  seed("fuzz_server_config", "serverconfig.json",
       R"({"ServerName": "Mine", "Port": 42420, "MaxClients": 16, "Password": null, "AllowPvP": true,)"
       R"( "WhitelistMode": 0, "Roles": [{"Code": "suplayer"}], "WorldConfig": {"Seed": "1"}})");
  // The [stonepaths] tag is the id of the one installed mod that the fuzz target passes to the log
  // analysis.
  seed("fuzz_game_log", "client-main.log",
       "12.3.2026 18:00:01 [Notification] Loading mods\n"
       "12.3.2026 18:00:02 [Error] [stonepaths] Exception: System.NullReferenceException\n"
       "   at StonePaths.Mod.Start() in Mod.cs:line 12\n"
       "12.3.2026 18:00:03 [Fatal] Game crashed\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUT\n");
    return 2;
  }
  g_out = argv[1];
  relay_seeds();
  room_code_seeds();
  modpack_seeds();
  text_seeds();
  return 0;
}
