/*
 * Starts the executable as a child process, learns its port and token from the first line it
 * prints, and then talks to it in hand-written HTTP over loopback sockets. BrowserCore owns the
 * process, the pipe from its stdout and, if it made one, the temporary folder; each request uses a
 * connection of its own. EventStream keeps one connection open while a reader thread gathers the
 * bytes, and its waiting calls search that text under a mutex. Once the process has been waited
 * for, its pid is cleared so that it is not signalled again.
 */
#include "support/browser_core/browser_core.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace hfm::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char can hold, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits into whole seconds and microseconds: 1500 ms become 1 s and 500000 us.
timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
    // connection closed by the peer into an error instead of a SIGPIPE that would end the test
    // process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The block comes without its closing blank line, so the last header has no line end and runs to
// the end of the block. The first match wins.
std::optional<std::string> header_in(std::string_view block, std::string_view name) {
  std::size_t pos = block.find("\r\n");  // past the status line
  while (pos != std::string_view::npos) {
    pos += 2;
    const std::size_t end = block.find("\r\n", pos);
    const std::string_view line = block.substr(pos, end == std::string_view::npos ? end : end - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), name))
      return std::string(trim(line.substr(colon + 1)));
    pos = end;
  }
  return std::nullopt;
}

std::string request_text(std::uint16_t port, std::string_view method, std::string_view target,
                         const Headers& headers, std::string_view body) {
  std::string req = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  // The length is sent even for an empty body. Asking for a close lets request() read to the end
  // when a reply states no length.
  req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  req += body;
  return req;
}

// Complete frames of the stream body (after the response head), optionally of one event.
std::vector<SseEvent> parse_frames(const std::string& text, std::string_view only) {
  std::vector<SseEvent> out;
  // Until the head is complete there is no body to look at.
  const std::size_t head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return out;
  std::string_view rest = std::string_view(text).substr(head_end + 4);
  // Only text up to a blank line is taken, so a frame still arriving is left out and turns up
  // whole in a later call. For example "event: x\ndata: a\ndata: b\n\n" yields event x with the
  // data "a\nb".
  for (std::size_t end; (end = rest.find("\n\n")) != std::string_view::npos; rest.remove_prefix(end + 2)) {
    std::string_view frame = rest.substr(0, end);
    SseEvent e{"message", ""};
    bool has_data = false;
    while (!frame.empty()) {
      const std::size_t nl = frame.find('\n');
      std::string_view line = frame.substr(0, nl);
      frame.remove_prefix(nl == std::string_view::npos ? frame.size() : nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() == ':') continue;
      const std::size_t colon = line.find(':');
      const std::string_view field = line.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
      // Just one space after the colon belongs to the syntax; further ones are data.
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (field == "event") {
        e.event = value;
      } else if (field == "data") {
        if (has_data) e.data += '\n';
        e.data += value;
        // Kept apart from the text, because an empty data line still makes a frame count.
        has_data = true;
      }
    }
    // Frames without data (comments such as ": connected") dispatch nothing.
    if (has_data && (only.empty() || e.event == only)) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

int connect_local(std::uint16_t port, std::chrono::milliseconds timeout) {
  // SOCK_CLOEXEC keeps the socket out of programs started later, which would otherwise hold the
  // connection open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // The limit applies to each send or recv call, not to the exchange as a whole. To the socket
  // option a zero would mean no limit as well.
  if (timeout.count() > 0) {
    const timeval tv = to_timeval(timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return fd;
}

// Each round takes a hexadecimal size line, that many bytes and a line end.
// "5\r\nhello\r\n0\r\n\r\n" gives "hello": the size 0 ends the body, and only the final "\r\n" may
// remain.
std::optional<std::string> dechunk(std::string_view body) {
  std::string out;
  for (;;) {
    const std::size_t eol = body.find("\r\n");
    std::size_t size = 0;
    // The number has to fill the whole line, so a chunk extension after the size counts as
    // malformed.
    if (eol == std::string_view::npos ||
        std::from_chars(body.data(), body.data() + eol, size, 16).ptr != body.data() + eol)
      return std::nullopt;
    body.remove_prefix(eol + 2);
    if (size == 0) return body == "\r\n" ? std::optional<std::string>(std::move(out)) : std::nullopt;
    // The length is compared first, since substr throws when its start lies past the end.
    if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") return std::nullopt;
    out += body.substr(0, size);
    body.remove_prefix(size + 2);
  }
}

std::optional<std::string> HttpReply::header(std::string_view name) const { return header_in(headers, name); }

// ---------------------------------------------------------------------------------------

EventStream::EventStream(std::uint16_t port, const std::string& target)
    : fd_(connect_local(port, std::chrono::milliseconds(0))) {
  if (fd_ < 0 ||
      !send_all(fd_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")) {
    // A failed connection does not throw; the stream just counts as ended and waits return at
    // once. No reader thread exists yet, so the lock is not needed.
    ended_ = true;
    return;
  }
  reader_ = std::thread([this] {
    char buf[16384];
    for (;;) {
      // Blocks without holding the lock, so other threads can search the text while the stream is
      // idle. End of stream, an error and the destructor's shutdown all arrive as n <= 0.
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      std::lock_guard guard(mu_);
      if (n <= 0) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      text_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
  });
}

EventStream::~EventStream() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes the reader
  // The reader must be gone before the descriptor is closed, or it could end up reading from an
  // unrelated file that was given the same number.
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string EventStream::text() const {
  std::lock_guard guard(mu_);
  return text_;
}

bool EventStream::wait_for(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The second search tells a find from a stream that merely ended, and a needle in the last bytes
  // still counts.
  return cv_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos || ended_; }) &&
         text_.find(needle) != std::string::npos;
}

std::optional<std::string> EventStream::wait_for_event(std::string_view event,
                                                       std::chrono::milliseconds timeout,
                                                       std::string_view data_part) {
  std::optional<std::string> found;
  // Reads text_, so it may run only while mu_ is held. It searches from the start of the stream:
  // an event received before the call counts, and a repeated call finds the same frame again. An
  // empty data_part matches any data.
  auto match = [&] {
    for (auto& e : parse_frames(text_, event)) {
      if (e.data.find(data_part) != std::string::npos) {
        found = std::move(e.data);
        return true;
      }
    }
    return false;
  };
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return match() || ended_; });
  if (!found) match();  // the stream may have ended right after the last frame
  return found;
}

std::vector<SseEvent> EventStream::events(std::string_view event) const {
  std::lock_guard guard(mu_);
  return parse_frames(text_, event);
}

// ---------------------------------------------------------------------------------------

BrowserCore::BrowserCore(BrowserCoreOptions options) : options_(std::move(options)) { start(); }

void BrowserCore::start() {
  root_ = options_.root;
  if (root_.empty()) {
    // mkdtemp writes the final name over the X characters, so it needs a string it may change.
    std::string templ = (fs::temp_directory_path() / "hfm-browser-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary folder");
    root_ = templ;
    own_root_ = true;
  }

  // The environment is built before fork: the child only calls async-signal-safe functions.
  Headers vars = {{"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_DATA_HOME", ""}};
  for (auto& [name, value] : vars) {
    value = (root_ / name).string();
    fs::create_directories(value);
  }
  vars.insert(vars.end(), options_.env.begin(), options_.env.end());
  std::vector<std::string> env_text;
  // Names set in vars are left out of the inherited environment, since a name listed twice would
  // leave it open which value the child sees.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& v : vars) replaced = replaced || v.first == name;
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into env_text, which must not change from here until the execve.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe =
      options_.executable.empty() ? std::string(HFM_BROWSER_CORE_EXECUTABLE) : options_.executable.string();
  // execve wants mutable strings, hence the named copies. The port in use is read from the child's
  // first line, not from this argument.
  std::string a1 = "--browser", a2 = "--port", a3 = "0";
  char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};

  int out[2];
  // Both ends close on execve, while the copy that dup2 makes as descriptor 1 stays open. An
  // unrelated child holding the write end would keep the end of the output from being seen.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("fork failed");
  }
  // The child leaves this branch only through execve or _exit, which skips the exit handlers and
  // buffered output copied from the parent.
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    // Resource limits survive execve, so the program starts with this one. Setting the hard limit
    // too keeps an unprivileged child from raising it again.
    if (options_.max_open_files > 0) {
      const rlimit limit{options_.max_open_files, options_.max_open_files};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  stdout_fd_ = out[0];

  // First stdout line: http://127.0.0.1:PORT/#token=TOKEN
  std::string line;
  const auto deadline = Clock::now() + options_.start_timeout;
  // Reads byte by byte so that nothing after the line feed is consumed; later output belongs to
  // the drain thread. The deadline covers the whole line, and breaking off leaves a partial line
  // for the check below.
  for (char c = 0; c != '\n';) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        ::read(stdout_fd_, &c, 1) != 1)
      break;
    if (c != '\n') line += c;
  }
  const std::string prefix = "http://127.0.0.1:";
  const std::size_t mark = line.find("/#token=");
  const char* port_end = line.data() + (mark == std::string::npos ? 0 : mark);
  unsigned port = 0;
  const bool parsed = line.rfind(prefix, 0) == 0 && mark != std::string::npos &&
                      std::from_chars(line.data() + prefix.size(), port_end, port).ptr == port_end &&
                      port > 0 && port < 65536 && mark + 8 < line.size();
  // The throw leaves the constructor unfinished, so the destructor will not run and the child, the
  // pipe and the folder are released here. A wait of zero kills a child that is still running, so
  // the reported status may be that of SIGKILL.
  if (!parsed) {
    const int status = wait_exit(std::chrono::milliseconds(0));
    ::close(stdout_fd_);
    if (own_root_) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
    throw std::runtime_error("the browser mode did not announce its address (first line: \"" + line +
                             "\", wait status " + std::to_string(status) + ")");
  }
  port_ = static_cast<std::uint16_t>(port);
  token_ = line.substr(mark + 8);

  // Keep reading stdout so that the child never blocks on a full pipe.
  drain_ = std::thread([this, fd = stdout_fd_] {
    char buf[4096];
    while (!stop_drain_) {
      pollfd p{fd, POLLIN, 0};
      // The short timeout lets the loop notice stop_drain_. End of file alone would not do,
      // because another process that inherited the stream can keep it open after the child is
      // gone.
      const int r = ::poll(&p, 1, 100);
      if (r < 0) return;
      if (r == 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard lock(output_mu_);
      output_.append(buf, static_cast<std::size_t>(n));
    }
  });
}

std::string BrowserCore::later_output() const {
  std::lock_guard lock(output_mu_);
  return output_;
}

// The process dies first so that it cannot write into the folder being removed, and the drain
// thread is joined before its descriptor is closed.
BrowserCore::~BrowserCore() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  stop_drain_ = true;
  if (drain_.joinable()) drain_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (own_root_) {
    // With an error code remove_all reports failure without throwing, which in a destructor would
    // end the program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

std::string BrowserCore::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Failures do not throw: without a usable head the status stays 0. A reply that breaks off within
// its body still returns its status and the part received.
HttpReply BrowserCore::request(std::string_view method, std::string_view target, const Headers& headers,
                               std::string_view body) const {
  HttpReply r;
  const int fd = connect_local(port_, options_.reply_timeout);
  if (fd < 0) return r;
  if (!send_all(fd, request_text(port_, method, target, headers, body))) {
    ::close(fd);
    return r;
  }
  // Read the head, then the body by its Content-Length (or to the end without one).
  std::string got;
  std::size_t head_end = std::string::npos;
  std::optional<std::size_t> length;
  char buf[65536];
  for (;;) {
    // Stopping at the stated length avoids waiting for the peer to close. The 4 is the blank line
    // after the head, and testing before recv also covers a length of 0.
    if (head_end != std::string::npos && length && got.size() - head_end - 4 >= *length) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      if (auto v = header_in(std::string_view(got).substr(0, head_end), "Content-Length")) {
        std::size_t len = 0;
        // A length that is not a number is ignored, and the body is then read until the connection
        // ends.
        if (std::from_chars(v->data(), v->data() + v->size(), len).ec == std::errc()) length = len;
      }
    }
  }
  ::close(fd);
  // "HTTP/1.1 200" has 12 characters, with the status digits at 9 to 11, so a shorter head holds
  // no status.
  if (head_end == std::string::npos || got.rfind("HTTP/1.", 0) != 0 || head_end < 12) return r;
  r.headers = got.substr(0, head_end);
  r.body = got.substr(head_end + 4);
  if (length && r.body.size() > *length) r.body.resize(*length);
  // A broken chunked body becomes a marker text, so the test still sees the status and headers.
  if (header_in(r.headers, "Transfer-Encoding") == "chunked")
    r.body = dechunk(r.body).value_or("<malformed chunks>");
  std::from_chars(r.headers.data() + 9, r.headers.data() + 12, r.status);
  return r;
}

HttpReply BrowserCore::post(std::string_view command, std::string_view body_json,
                            const Headers& extra_headers) const {
  Headers headers = {auth(), {"Content-Type", "application/json"}};
  // Extra headers are added after the standard ones and do not replace them; one of the same name
  // is sent twice.
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  return request("POST", "/ipc/" + std::string(command), headers, body_json);
}

std::unique_ptr<EventStream> BrowserCore::events() const {
  return std::make_unique<EventStream>(port_, "/events?token=" + token_);
}

int BrowserCore::terminate(std::chrono::milliseconds timeout) {
  // For kill a pid of -1 means every process the caller may signal, so the cleared pid must not
  // get that far.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  return wait_exit(timeout);
}

// waitpid has no timeout of its own, so this looks every 20 ms. The exit is checked before the
// deadline: with a timeout of 0, a child that has already ended still reports its own status.
int BrowserCore::wait_exit(std::chrono::milliseconds timeout) {
  int status = -1;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0) {
      status = -1;
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      if (::waitpid(pid_, &status, 0) != pid_) status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The process has been collected and the system may reuse its number, so nothing may signal it
  // from now on.
  pid_ = -1;
  return status;
}

}  // namespace hfm::testing
