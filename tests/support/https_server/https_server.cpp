/*
 * Runs a Python HTTPS server as a child process and talks to it through a temporary state folder:
 * routes go in as routes.json, and request records come back from requests.log. The constructor
 * returns only after the child has announced its port and CA file on stdout. Clients use the fake
 * host names, which connect_to maps to the real address and port. The certificate folder is
 * separate, because it outlives a single server.
 */
#include "support/https_server/https_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/url/url.hpp"

extern char** environ;

namespace hfm::testing {
namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the six X in place, so `templ` must be a writable string and holds the real
// folder name afterwards.
std::string make_temp_dir(const char* stem) {
  std::string templ = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("https server: cannot create a temp folder");
  return templ;
}

// Certificates are made once per test process and shared by its servers.
struct CertDir {
  std::string path = make_temp_dir("hfm-test-certs");
  ~CertDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The folder is made at the first call and removed when the process exits normally.
const std::string& cert_dir() {
  static CertDir dir;
  return dir.path;
}

// "kind k=v k=v ..." -> kind and the decoded pairs.
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> parse_line(const std::string& line) {
  // Words are split at white space before decoding, so a value must carry its spaces encoded:
  // "start id=3 target=/a%20b" gives the kind "start" and the pairs id "3" and target "/a b".
  std::istringstream in(line);
  std::string kind, word;
  in >> kind;
  std::vector<std::pair<std::string, std::string>> fields;
  while (in >> word) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    fields.emplace_back(word.substr(0, eq), url::percent_decode(word.substr(eq + 1)));
  }
  return {kind, fields};
}

// Joins each "end" line to its "start" line by id. Ids must be positive, since the sign serves as
// a mark while reading. An absent or empty log gives no requests and counts as all ended.
std::vector<LoggedRequest> read_log(const std::string& path, bool& all_ended) {
  std::vector<LoggedRequest> out;
  std::ifstream in(path);
  std::string line;
  all_ended = true;
  while (std::getline(in, line)) {
    auto [kind, fields] = parse_line(line);
    if (kind == "start") {
      LoggedRequest r;
      for (const auto& [k, v] : fields) {
        if (k == "id")
          r.id = std::atoi(v.c_str());
        else if (k == "conn")
          r.connection = std::atoi(v.c_str());
        else if (k == "method")
          r.method = v;
        else if (k == "target")
          r.target = v;
        else if (k == "host")
          r.host = v;
        else if (k == "sni")
          r.sni = v;
        else if (k.starts_with("h:"))
          r.headers[k.substr(2)] = v;
      }
      out.push_back(std::move(r));
    } else if (kind == "end") {
      int id = 0;
      for (const auto& [k, v] : fields)
        if (k == "id") id = std::atoi(v.c_str());
      for (LoggedRequest& r : out) {
        if (r.id != id) continue;
        for (const auto& [k, v] : fields) {
          if (k == "status")
            r.status = std::atoi(v.c_str());
          else if (k == "bytes")
            r.body_bytes_sent = std::strtoull(v.c_str(), nullptr, 10);
          else if (k == "complete")
            r.complete = v == "1";
        }
        r.id = -r.id;  // marks it ended
      }
    }
  }
  // Takes the marks off again. After "start 1, start 2, end 1" the ids are -1 and 2; the caller
  // gets 1 and 2, with all_ended false because of request 2.
  for (LoggedRequest& r : out) {
    if (r.id > 0)
      all_ended = false;
    else
      r.id = -r.id;
  }
  return out;
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view lower_case_name) const {
  auto it = headers.find(std::string(lower_case_name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

const std::vector<std::string>& HttpsServer::fake_hosts() {
  static const std::vector<std::string> hosts = {"mods.hollowfen.net",
                                                 "cdn.hollowfen.net",
                                                 "hollowfen.net",
                                                 "github.com",
                                                 "api.github.com",
                                                 "objects.githubusercontent.com",
                                                 "release-assets.githubusercontent.com",
                                                 "localhost"};
  return hosts;
}

HttpsServer::HttpsServer(HttpsServerOptions options) : state_dir_(make_temp_dir("hfm-https-server")) {
  // Written before the child is started, so that the routes are in place when it first looks for
  // them.
  if (!options.routes_json.empty()) set_routes(options.routes_json);

  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps these descriptors out of other programs the test starts. A stray copy of
  // the stdin write end would keep the server's input open after stop() closes ours. The dup2
  // actions below give the child its 0 and 1 without that flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("https server: pipe failed");
  }
  std::vector<std::string> args = {
      HFM_PYTHON3, HFM_HTTPS_SERVER_SCRIPT, "--state-dir", state_dir_, "--cert-dir", cert_dir()};
  if (options.untrusted_certificate) args.emplace_back("--untrusted");
  args.emplace_back("--bind");
  args.push_back(options.bind_address);
  address_ = options.bind_address;
  for (const std::string& plugin : options.plugins) {
    args.emplace_back("--plugin");
    args.push_back(plugin);
  }
  std::vector<char*> argv;
  // These pointers refer into `args`, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string err_path = state_dir_ + "/server.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // Errors go to a file, so that a failed start can quote them in its exception.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  if (rc != 0) {
    close(out_pipe[0]);
    pid_ = -1;
    throw std::runtime_error("https server: cannot start " + std::string(HFM_PYTHON3));
  }

  // Wait for "READY <port> <ca-file>".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The line may arrive in pieces. Polling for 100 ms at a time lets the deadline be checked even
  // when the child prints nothing; end of file, as when the child dies, ends the wait early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_pipe[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  std::istringstream in(line);
  std::string word;
  int port = 0;
  in >> word >> port >> ca_file_;
  // "READY 40123 /tmp/c/ca.pem" passes with port 40123; a timeout or an early exit leaves `word`
  // or `port` unset and lands here. The error text is read before stop(), which deletes its
  // folder. stop() must be called by hand because a throwing constructor runs no destructor.
  if (word != "READY" || port <= 0) {
    std::ifstream err(err_path);
    std::stringstream text;
    text << err.rdbuf();
    stop();
    throw std::runtime_error("https server did not start: " + text.str());
  }
  port_ = static_cast<std::uint16_t>(port);
}

HttpsServer::~HttpsServer() { stop(); }

// Each part resets its own member, so a second call does nothing. The child is reaped before the
// folder goes, so it cannot write there during the removal. The wait for its exit has no time
// limit.
void HttpsServer::stop() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (!state_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(state_dir_, ec);
    state_dir_.clear();
  }
}

std::string HttpsServer::connect_to() const {
  std::string text;
  for (const std::string& host : fake_hosts()) {
    if (!text.empty()) text += ',';
    text += host + ":443=" + address_ + ":" + std::to_string(port_);
  }
  return text;
}

// Overwrites earlier values, so the server that exported last wins. The variables stay set after
// stop().
void HttpsServer::export_env() const {
  setenv("HFM_TEST_CA_FILE", ca_file_.c_str(), 1);
  setenv("HFM_TEST_CONNECT_TO", connect_to().c_str(), 1);
}

void HttpsServer::set_routes(std::string_view json) const {
  // The rename swaps the file in one step, so a reader finds the old routes or the new ones, not
  // half of them. The inner block closes the stream first, which flushes the text before the
  // rename.
  const fs::path tmp = fs::path(state_dir_) / "routes.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << json;
  }
  fs::rename(tmp, fs::path(state_dir_) / "routes.json");
}

// Reads the log again every 10 ms until each started request has ended, for about 3 s at most;
// after that, unfinished requests are returned as they are. A request whose start line is not yet
// written is not waited for.
std::vector<LoggedRequest> HttpsServer::requests() const {
  const std::string path = state_dir_ + "/requests.log";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    bool all_ended = false;
    auto log = read_log(path, all_ended);
    if (all_ended || std::chrono::steady_clock::now() > deadline) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Compares the whole target, query string included, and may wait as requests() does.
std::size_t HttpsServer::count_requests(std::string_view prefix) const {
  std::size_t n = 0;
  for (const auto& r : requests()) {
    if (std::string_view(r.target).starts_with(prefix)) ++n;
  }
  return n;
}

HttpsServerOptions HttpsServerOptions::with_plugin(std::string plugin) {
  HttpsServerOptions o;
  o.plugins.push_back(std::move(plugin));
  return o;
}

// A request still running here loses its start line; its later "end" line then matches nothing and
// is ignored.
void HttpsServer::clear_log() const { std::ofstream(state_dir_ + "/requests.log", std::ios::trunc); }

std::string HttpsServer::with_last_route(std::string_view routes_array, std::string_view last_route) {
  std::string body(routes_array);
  auto close = body.find_last_of(']');
  if (close == std::string::npos) throw std::invalid_argument("routes: a JSON array is expected");
  // Decides on the comma: with last route X, "[ ]" becomes "[ X]" and "[A]" becomes "[A, X]".
  bool empty = body.find_first_not_of(" \t\r\n", body.find('[') + 1) == close;
  body.insert(close, (empty ? "" : ", ") + std::string(last_route));
  return body;
}

std::string HttpsServer::generated_body(std::uint64_t offset, std::uint64_t length) {
  std::string out;
  out.reserve(length);
  // Each byte depends only on its absolute position, so a range equals the same slice of the full
  // body: offset 250 with length 3 gives 250, 0, 1.
  for (std::uint64_t i = offset; i < offset + length; ++i) out += static_cast<char>(i % 251);
  return out;
}

}  // namespace hfm::testing
