#pragma once
// A bounded reader of HTTP/1.1 requests from a socket (keep-alive, pipelining).
#include <chrono>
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
  // The head announced a body that was not read (a route that takes none): the
  // connection cannot carry another request.
  bool body_unread = false;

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

// What the server decides from a request's head, before any of its body is read.
struct Admission {
  int refuse = 0;          // non-zero: answer this status and close, nothing read
  bool read_body = false;  // false: the body, if any, is left unread
};

class RequestReader {
 public:
  // `idle_timeout` bounds the wait for a whole request head (from the first wait on)
  // and for each further piece of a body.
  RequestReader(std::size_t max_header_bytes, std::size_t max_body_bytes,
                std::chrono::milliseconds idle_timeout)
      : max_header_(max_header_bytes), max_body_(max_body_bytes), idle_timeout_(idle_timeout) {}
  // Kind Closed also when the peer stayed silent past the time-out.
  ReadOutcome next(int fd);
  // Consulted once a request's head is read and before its body is. Without it no body
  // is read at all.
  void set_admission(std::function<Admission(const Request&)> admit) { admit_ = std::move(admit); }
  // Parses one request head (without the blank line); exposed for tests.
  static bool parse_head(std::string_view head, Request& out);

 private:
  bool fill(int fd, std::chrono::steady_clock::time_point deadline);
  std::size_t max_header_;
  std::size_t max_body_;
  std::chrono::milliseconds idle_timeout_;
  std::function<Admission(const Request&)> admit_;
  std::string buf_;
};

}  // namespace hfm::shell
