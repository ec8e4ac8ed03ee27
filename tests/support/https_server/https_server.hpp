#pragma once
// Starts the scriptable HTTPS test server (hfm_https_server.py) as a child process and
// gives tests its port, its CA file, the host mapping for the client and its request log.
//
//   hfm::testing::HttpsServer server;            // starts, waits until it listens
//   server.set_routes(R"({"routes": [{"path": "/a", "body": "hi"}]})");
//   server.export_env();                          // every client built from now on uses it
//   ... https://mods.hollowfen.net/a reaches the server with its real host name ...
//   server.requests();                            // what arrived
//
// Failures to start throw std::runtime_error (a test cannot go on without its server).
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hfm::testing {

struct HttpsServerOptions {
  std::string routes_json;                 // initial route table; empty: no routes
  std::vector<std::string> plugins;        // Python modules with register(registry)
  bool untrusted_certificate = false;      // present a certificate from an unknown CA
  std::string bind_address = "127.0.0.1";  // any loopback address

  // The defaults with one plugin loaded.
  static HttpsServerOptions with_plugin(std::string plugin);
};

struct LoggedRequest {
  int id = 0;
  int connection = 0;  // the server's number for the TLS connection that carried it
  std::string method;
  std::string target;                          // path and query as sent
  std::string host;                            // Host header without the port
  std::string sni;                             // the TLS server name the client asked for
  std::map<std::string, std::string> headers;  // lower-case names
  int status = 0;
  std::uint64_t body_bytes_sent = 0;
  bool complete = false;  // the whole answer was written

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

class HttpsServer {
 public:
  explicit HttpsServer(HttpsServerOptions options = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // PEM of the test CA that signed the (trusted) server certificate.
  const std::string& ca_file() const { return ca_file_; }
  // Every fake host on port 443 mapped to this server, in HFM_TEST_CONNECT_TO form.
  std::string connect_to() const;
  // Sets HFM_TEST_CA_FILE and HFM_TEST_CONNECT_TO for this process.
  void export_env() const;

  // Replaces the route table (JSON text; the format is described in the script).
  void set_routes(std::string_view json) const;
  // The log so far; waits briefly for answers still being written.
  std::vector<LoggedRequest> requests() const;
  // How many logged requests have a target that starts with `prefix`.
  std::size_t count_requests(std::string_view prefix) const;
  void clear_log() const;

  // Bytes of a generated body ("body_size"): byte i is i % 251.
  static std::string generated_body(std::uint64_t offset, std::uint64_t length);
  static const std::vector<std::string>& fake_hosts();
  // `routes_array` (JSON array text) with `last_route` (an object) appended at its end.
  // Throws std::invalid_argument when the text has no closing ']'.
  static std::string with_last_route(std::string_view routes_array, std::string_view last_route);

 private:
  void stop();

  std::string state_dir_;
  std::string ca_file_;
  std::string address_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

}  // namespace hfm::testing
