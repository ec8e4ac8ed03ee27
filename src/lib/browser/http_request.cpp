/*
 * Reads HTTP requests from a socket, one per call of next. fill appends received bytes to buf_,
 * next looks there for the end of the head, parse_head splits it, and the admission callback
 * decides from the head whether the body is read. Bytes past the current request stay in buf_ for
 * the following call, so a reader belongs to one connection for its whole life.
 */
#include "lib/browser/http_request.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "foundation/url/url.hpp"

namespace hfm::shell {

namespace {

// ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Query values are form-encoded: '+' is a space, then %XX escapes.
std::string form_decode(std::string_view s) {
  std::string spaced(s);
  // Must come before the percent decoding, or an escaped plus would turn into a space: "a+b%2Bc"
  // gives "a b+c".
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return url::percent_decode(spaced);
}

}  // namespace

// The part before '?', not percent-decoded; with no '?' find gives npos and substr keeps the whole
// target.
std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

// The name must be given in lower case, as parse_head stores it. The first of repeated headers
// wins, and the view lives only as long as the request.
std::optional<std::string_view> Request::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return std::string_view(v);
  return std::nullopt;
}

// The first match wins. For "/x?a=1&b", `a` gives "1", `b` an empty string and `c` nullopt.
std::optional<std::string> Request::query_param(std::string_view name) const {
  std::string_view t = target;
  auto q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = t.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// HTTP/1.1 stays open unless told "close"; HTTP/1.0 closes unless told "keep-alive".
bool Request::wants_close() const {
  auto c = header("connection");
  std::string v;
  if (c)
    for (char ch : *c) v += lower(ch);
  if (version == "HTTP/1.0") return v.find("keep-alive") == std::string::npos;
  return v.find("close") != std::string::npos;
}

// Takes the head without its closing blank line, so the last header has no line end after it.
bool RequestReader::parse_head(std::string_view head, Request& out) {
  auto eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  auto sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are accepted, so a target cannot contain one.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  out.version = std::string(line.substr(sp2 + 1));
  // Only targets starting with '/' pass; "*" and full URLs are refused.
  if (out.method.empty() || out.target.empty() || out.target.front() != '/') return false;
  if (out.version != "HTTP/1.1" && out.version != "HTTP/1.0") return false;
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    auto e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    auto colon = h.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string name;
    for (char c : h.substr(0, colon)) {
      if (c == ' ' || c == '\t') return false;  // no white space before the colon
      name += lower(c);
    }
    out.headers.emplace_back(std::move(name), std::string(trim_ows(h.substr(colon + 1))));
  }
  return true;
}

// Returns once at least one byte has been added; false on the deadline, the peer's close or a
// socket error.
bool RequestReader::fill(int fd, std::chrono::steady_clock::time_point deadline) {
  char chunk[16384];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The cap keeps the wait within an int; a longer deadline just takes more rounds.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

ReadOutcome RequestReader::next(int fd) {
  using Clock = std::chrono::steady_clock;
  ReadOutcome out;
  // The head must be whole within the time-out, however slowly its bytes trickle in.
  const auto head_deadline = Clock::now() + idle_timeout_;
  std::size_t end;
  std::size_t searched = 0;
  while ((end = buf_.find("\r\n\r\n", searched)) == std::string::npos) {
    // Only once an end within the limit is no longer possible: the outcome is the same
    // whether the head came in one piece or byte by byte.
    if (buf_.size() >= max_header_ + 4) {
      out.kind = ReadOutcome::Failed;
      out.status = 431;
      return out;
    }
    // The blank line may be split between reads, so the search backs up three bytes: with 100
    // bytes held it resumes at 97.
    searched = buf_.size() < 3 ? 0 : buf_.size() - 3;
    if (!fill(fd, head_deadline)) return out;  // Closed
  }
  // One read can bring an oversized head together with its end, which the check inside the loop
  // does not see.
  if (end > max_header_) {
    out.kind = ReadOutcome::Failed;
    out.status = 431;
    return out;
  }
  if (!parse_head(std::string_view(buf_).substr(0, end), out.request)) {
    out.kind = ReadOutcome::Failed;
    return out;
  }
  // The parsed request owns copies of its strings, so the head can be dropped from the buffer.
  buf_.erase(0, end + 4);
  // Chunked bodies are not decoded, so where such a request ends would be unknown.
  if (out.request.header("transfer-encoding")) {
    out.kind = ReadOutcome::Failed;
    out.status = 501;
    return out;
  }
  std::size_t length = 0;
  int lengths = 0;
  for (const auto& [k, v] : out.request.headers) {
    if (k != "content-length") continue;
    ++lengths;
    auto r = std::from_chars(v.data(), v.data() + v.size(), length);
    // The whole value must be digits: "12abc" stops early, and "-1" does not parse as unsigned.
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) {
      out.kind = ReadOutcome::Failed;
      out.status = r.ec == std::errc::result_out_of_range ? 413 : 400;
      return out;
    }
  }
  // Repeated lengths are refused even when they agree.
  if (lengths > 1) {
    out.kind = ReadOutcome::Failed;
    return out;
  }
  // Asked before the size check and before waiting for body bytes, so a refused caller gets the
  // refusal's status rather than 413.
  const Admission admitted = admit_ ? admit_(out.request) : Admission{};
  if (admitted.refuse != 0) {
    out.kind = ReadOutcome::Failed;
    out.status = admitted.refuse;
    return out;
  }
  if (!admitted.read_body) {
    // The unread body would be parsed as the next request, so the caller must close the connection
    // after answering.
    out.request.body_unread = length > 0;
    out.kind = ReadOutcome::Ok;
    return out;
  }
  if (length > max_body_) {
    out.kind = ReadOutcome::Failed;
    out.status = 413;
    return out;
  }
  // Each read gets a fresh deadline, unlike the head: a large body may take long as long as bytes
  // keep coming.
  while (buf_.size() < length)
    if (!fill(fd, Clock::now() + idle_timeout_)) return ReadOutcome{};
  out.request.body = buf_.substr(0, length);
  // What remains is the start of a request the client sent ahead.
  buf_.erase(0, length);
  out.kind = ReadOutcome::Ok;
  return out;
}

}  // namespace hfm::shell
