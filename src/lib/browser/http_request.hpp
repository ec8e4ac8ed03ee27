#pragma once
// A bounded reader of HTTP/1.1 requests from a blocking socket (keep-alive, pipelining).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hfm::shell {

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::string_view path() const;
  std::optional<std::string_view> header(std::string_view lower_name) const;
  // The first value of a query parameter, percent-decoded.
  std::optional<std::string> query_param(std::string_view name) const;
  bool wants_close() const;
};

struct ReadOutcome {
  enum Kind { Ok, Closed, Failed } kind = Closed;
  int status = 400;  // for Failed: the status to answer before closing
  Request request;
};

class RequestReader {
 public:
  RequestReader(std::size_t max_header_bytes, std::size_t max_body_bytes)
      : max_header_(max_header_bytes), max_body_(max_body_bytes) {}
  ReadOutcome next(int fd);
  // Consulted once a request's head is read and before its body is: a non-zero status
  // refuses the request (and the connection) without reading the body.
  void set_admission(std::function<int(const Request&)> admit) { admit_ = std::move(admit); }
  // Parses one request head (without the blank line); exposed for tests.
  static bool parse_head(std::string_view head, Request& out);

 private:
  bool fill(int fd);
  std::size_t max_header_;
  std::size_t max_body_;
  std::function<int(const Request&)> admit_;
  std::string buf_;
};

}  // namespace hfm::shell
