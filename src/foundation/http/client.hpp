#pragma once
// The one HTTP client of the program: HTTPS only, GET and HEAD, redirects followed by
// our own loop under a redirect policy, streamed bodies with byte limits.
//
// Failures come in two kinds that callers word differently: `HttpClient::send` fails
// when nothing usable arrived (connection, TLS, time-out before the head, a refused
// redirect); `Response` body reads fail while the body streams. Both messages are the
// client's own error text, meant to be wrapped by the caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/core/version.hpp"
#include "foundation/http/redirect.hpp"
#include "foundation/http/status.hpp"
#include "foundation/url/url.hpp"

namespace hfm::http {

inline constexpr std::string_view kUserAgent = kAppUserAgent;
inline constexpr std::chrono::milliseconds kConnectTimeout{15000};

enum class Method { Get, Head };

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Method method = Method::Get;
  url::Url url;
  HeaderList headers;  // extra request headers, e.g. {"Range", "bytes=0-99"}
  // Ends every wait of the exchange (connecting, the head, each body chunk) soon after
  // a stop is requested; the request then fails with kRequestStopped as its cause.
  std::stop_token stop = {};
};

inline constexpr std::string_view kRequestStopped = "request stopped";
inline constexpr std::string_view kBlockedPrivateAddress = "Blocked connection to a local or private address";

// Per-client rules beyond the redirect policy.
struct ClientOptions {
  // Every hop's connected address (the one actually reached, after name resolution) is
  // tested with url::is_local_or_private_address before the request is sent on it; a
  // local or private one fails the request with kBlockedPrivateAddress as its cause.
  bool refuse_private_peers = false;
};

// The caller's own texts for the two ways a bounded body read fails.
struct BodyMessages {
  std::string too_large;    // returned unchanged
  std::string read_failed;  // prefix; the client's error text follows it
};

// "{label} exceeds size limit" / "Failed reading {label}: {cause}"
BodyMessages labelled_body_messages(std::string_view label);

namespace detail {
struct ClientCore;
struct Exchange;
struct LazyCore;
}  // namespace detail

// A received head with its body still on the wire. Move-only; dropping it before the
// end of the body closes that connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // Our table's phrase, "" for a code without one.
  std::string_view reason() const;
  // "404 Not Found" / "599 <unknown status code>".
  std::string status_text() const;
  const HeaderList& headers() const;
  // First value of the header, names compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The declared Content-Length, when present and a plain decimal number.
  std::optional<std::uint64_t> content_length() const;
  // The URL that answered, after the redirects followed.
  const url::Url& url() const;
  std::size_t redirects_followed() const;

  // The next chunk of the body, nullopt at its end. The view lives until the next call.
  Result<std::optional<std::string_view>> next_chunk();
  // next_chunk without a copy: the chunk is swapped into `into`, whose buffer the
  // response keeps for a later chunk. False at the end of the body.
  Result<bool> take_chunk(std::string& into);
  // Feeds the body to `on_chunk` chunk by chunk. A declared length above `limit` fails
  // before any byte is read, and the chunk that would take the running count past
  // `limit` is never delivered. An error of `on_chunk` ends the read and is returned.
  Status stream_body(std::uint64_t limit, const BodyMessages& messages,
                     const std::function<Status(std::string_view)>& on_chunk);
  // The whole body under the same limit rules.
  Result<std::string> read_body(std::uint64_t limit, const BodyMessages& messages);

 private:
  friend class HttpClient;
  explicit Response(std::unique_ptr<detail::Exchange> exchange);
  std::unique_ptr<detail::Exchange> exchange_;
};

#ifdef HFM_TEST_SEAMS
// Test-only transport settings. Empty fields fall back to HFM_TEST_CA_FILE and
// HFM_TEST_CONNECT_TO ("host:port=127.0.0.1:port,..."; "*" as host maps every host).
struct TestTransport {
  std::string ca_file;
  std::string connect_to;
  // Addresses that refuse_private_peers lets pass, so that a loopback server can stand
  // for a public one.
  std::vector<std::string> public_peers = {};
};
#endif

// A cheap handle, copyable; one client may run requests from many threads at once and
// keeps connections and TLS sessions for reuse between them.
class HttpClient {
 public:
  Result<Response> send(const Request& request) const;
  Result<Response> get(const url::Url& url, HeaderList headers = {}) const;
  Result<Response> head(const url::Url& url) const;

 private:
  friend Result<HttpClient> build_http_client(std::string_view, std::chrono::milliseconds, RedirectPolicy,
                                              ClientOptions);
  friend HttpClient build_fallback_http_client();
  friend HttpClient lazy_http_client(std::function<HttpClient()> build);
#ifdef HFM_TEST_SEAMS
  friend Result<HttpClient> build_http_client(std::string_view, std::chrono::milliseconds, RedirectPolicy,
                                              const TestTransport&, ClientOptions);
#endif
  explicit HttpClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
  explicit HttpClient(std::shared_ptr<detail::LazyCore> lazy) : lazy_(std::move(lazy)) {}
  const std::shared_ptr<detail::ClientCore>& core() const;
  std::shared_ptr<detail::ClientCore> core_;  // null until built, for a lazy client
  std::shared_ptr<detail::LazyCore> lazy_;
};

// The client of every request of the program: `user_agent`, a connect time-out of 15 s,
// `total_timeout` over the whole exchange (redirects and body included), `policy`, and
// HTTPS only. Failure: "Failed to build HTTP client: {}".
Result<HttpClient> build_http_client(std::string_view user_agent, std::chrono::milliseconds total_timeout,
                                     RedirectPolicy policy, ClientOptions options = {});

// The stand-in when the configured client cannot be built: the library's defaults, but
// still HTTPS only and following no redirect. Never fails; a broken transport shows in
// the requests' errors.
HttpClient build_fallback_http_client();

// A client that `build` makes on its first request (once, for it and all its copies), so
// that making it costs nothing: the transport library and its TLS layer are set up only
// when a request needs them.
HttpClient lazy_http_client(std::function<HttpClient()> build);

#ifdef HFM_TEST_SEAMS
namespace detail {
// How many transports were set up so far in this process.
std::size_t cores_built();
}  // namespace detail

Result<HttpClient> build_http_client(std::string_view user_agent, std::chrono::milliseconds total_timeout,
                                     RedirectPolicy policy, const TestTransport& transport,
                                     ClientOptions options = {});
#endif

}  // namespace hfm::http
