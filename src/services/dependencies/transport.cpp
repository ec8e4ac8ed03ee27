/*
 * Puts the HTTP client behind the archive transport interfaces. A request made through the
 * transport yields a response object that owns the received HTTP response, and status, headers and
 * body chunks are then read from it by plain forwarding. The body is not read here; it is pulled
 * by whoever calls for the next chunk.
 */
#include "services/dependencies/transport.hpp"

#include <utility>

namespace hfm::dependencies {
namespace {

class HttpArchiveResponse final : public ArchiveResponse {
 public:
  explicit HttpArchiveResponse(http::Response response) : response_(std::move(response)) {}
  int status() const override { return response_.status(); }
  std::optional<std::string_view> header(std::string_view name) const override {
    return response_.header(name);
  }
  std::optional<std::uint64_t> content_length() const override { return response_.content_length(); }
  Result<std::optional<std::string_view>> next_chunk() override { return response_.next_chunk(); }

 private:
  http::Response response_;
};

class HttpArchiveTransport final : public ArchiveTransport {
 public:
  explicit HttpArchiveTransport(http::HttpClient client) : client_(std::move(client)) {}

  Result<std::unique_ptr<ArchiveResponse>> head(const url::Url& url) override {
    return wrap(client_.head(url));
  }
  Result<std::unique_ptr<ArchiveResponse>> get(const url::Url& url, http::HeaderList headers) override {
    return wrap(client_.get(url, std::move(headers)));
  }

 private:
  // Shared by both requests: a failed send passes its error on unchanged, and a response object is
  // built only from a successful one, so a successful result holds a non-null pointer.
  static Result<std::unique_ptr<ArchiveResponse>> wrap(Result<http::Response> sent) {
    if (!sent.ok()) return sent.take_error();
    return std::unique_ptr<ArchiveResponse>(std::make_unique<HttpArchiveResponse>(std::move(sent.value())));
  }

  http::HttpClient client_;
};

}  // namespace

std::unique_ptr<ArchiveTransport> http_archive_transport(const http::HttpClient& client) {
  return std::make_unique<HttpArchiveTransport>(client);
}

}  // namespace hfm::dependencies
