#pragma once
// The browser mode: the page and the command bridge served over HTTP on the loopback
// interface, for machines without a display. Every call carries a per-run secret token.
//   POST /ipc/<command>   body: JSON argument object; header "Authorization: Bearer <token>"
//                         200 + JSON result, or 400 + the rejection as a JSON string
//   GET  /events?token=   server-sent events, one per core event
//   GET  /<asset>         the embedded page, under the content security policy
// Only requests whose Host is this server's own address (127.0.0.1:PORT, localhost:PORT)
// are answered, so a page under another name that resolves here cannot read the page.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/core/result.hpp"
#include "lib/bridge.hpp"

namespace hfm::shell {

// A file of the page: its MIME type and its content; nullptr content means "not found".
struct ServedFile {
  std::string mime;
  std::shared_ptr<const std::string> content;
};
using FileLookup = std::function<ServedFile(std::string_view path)>;
// Builds the content security policy for the given origin of the bridge.
using PolicyBuilder = std::function<std::string(std::string_view origin)>;

// How much the server takes on at once. Connections beyond `max_connections` (as many
// again, and at least 16, at the most) have their request head read and dropped, then are answered 503 and
// closed; one that leaves a request head unfinished, or sends nothing between requests,
// for `idle_timeout` is closed (event streams excepted).
struct BrowserLimits {
  std::size_t max_connections = 128;
  std::chrono::milliseconds idle_timeout{30'000};
  std::size_t max_header_bytes = 64 * 1024;
  std::size_t max_body_bytes = 64 * 1024 * 1024;
};

class BrowserServer final : public EventSink {
 public:
  BrowserServer(CommandSink& commands, FileLookup files, PolicyBuilder policy, std::string token,
                BrowserLimits limits = {});
  ~BrowserServer() override;
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Binds 127.0.0.1:port (0 = any free port) and starts accepting. Returns the bound port.
  Result<std::uint16_t> start(std::uint16_t port);
  // Takes nothing new from here on: the listener closes and every request read later is
  // answered 503; answers already under way still go out. Any thread, also from a command.
  void begin_stop();
  // begin_stop, then waits (bounded) for the answers under way, then closes every open
  // connection and waits for the connection threads.
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // The address the user opens: origin + "/#token=" + token.
  std::string page_url() const;

  void emit(std::string_view event, std::string payload_json) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A fresh random token of 64 hexadecimal digits (32 random bytes).
Result<std::string> make_session_token();

// Equal length and equal bytes, without stopping at the first difference.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace hfm::shell
