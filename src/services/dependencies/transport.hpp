#pragma once
// The two HTTP exchanges that remote inspection needs (HEAD, and GET with optional
// headers), behind an interface so that tests can stand in a scripted server and
// assert exactly which byte ranges were asked for.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/core/result.hpp"
#include "foundation/http/client.hpp"
#include "foundation/url/url.hpp"

namespace hfm::dependencies {

// A received head with its body still to be read.
class ArchiveResponse {
 public:
  virtual ~ArchiveResponse() = default;
  virtual int status() const = 0;
  // First value of the header, names compared without regard to case.
  virtual std::optional<std::string_view> header(std::string_view name) const = 0;
  // The declared Content-Length when present and a plain decimal number.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // The next body chunk, nullopt at the end; the view lives until the next call.
  // A failure carries the transport's own error text.
  virtual Result<std::optional<std::string_view>> next_chunk() = 0;
};

class ArchiveTransport {
 public:
  virtual ~ArchiveTransport() = default;
  // Failures carry the transport's own error text (nothing usable arrived).
  virtual Result<std::unique_ptr<ArchiveResponse>> head(const url::Url& url) = 0;
  virtual Result<std::unique_ptr<ArchiveResponse>> get(const url::Url& url, http::HeaderList headers) = 0;
};

// Requests through `client`; the transport holds a copy of the cheap client handle, so
// connections and TLS sessions are those of that client.
std::unique_ptr<ArchiveTransport> http_archive_transport(const http::HttpClient& client);

}  // namespace hfm::dependencies
