/*
 * Sends https requests through libcurl and hands back answers whose bodies are read piece by
 * piece. HttpClient::send borrows a slot from the ClientCore, places it in an Exchange and runs
 * one curl transfer per hop, following redirects itself until a final head has arrived. The
 * Response then owns the Exchange, and next_chunk drives the same transfer on, with curl paused
 * when more data comes than the buffer may take. The callbacks report by writing into the
 * Exchange. Its destructor returns the slot to the core.
 */
#include "foundation/http/client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>

#include "foundation/core/ascii.hpp"
#include "foundation/http/curl_api.hpp"
#include "foundation/url/guards.hpp"

#ifdef HFM_TEST_SEAMS
#include <cstdlib>
#endif

namespace hfm::http {
namespace {

// Idle transfer slots kept per client; each slot's multi handle owns a connection cache.
constexpr std::size_t kMaxIdleSlots = 8;
// A redirect answer's body is skipped so its connection can be reused, up to this much.
constexpr std::uint64_t kRedirectBodyCap = 64 * 1024;
// Upper bound of one wait in pump; socket activity or multi_wakeup ends the wait sooner.
constexpr int kPollMillis = 1000;
// A declared length is only a hint: never trust it for more memory than this up front.
constexpr std::uint64_t kMaxReserve = 1024 * 1024;

using Clock = std::chrono::steady_clock;

using ascii::iequals;
using ascii::trim_ows;

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL as sent: the fragment never goes on the wire.
std::string wire_url(const url::Url& u) {
  const std::string& href = u.href();
  if (auto fragment = u.fragment()) {
    return href.substr(0, static_cast<std::size_t>(fragment->data() - href.data()) - 1);
  }
  return href;
}

}  // namespace

namespace detail {

// Requests read these without a lock, so they must not change once the core is in use.
struct Settings {
  std::string user_agent;                                  // empty: none sent
  std::optional<std::chrono::milliseconds> total_timeout;  // absent: no overall limit
  std::optional<std::chrono::milliseconds> connect_timeout;
  RedirectPolicy policy;
  std::string ca_file;
  std::vector<std::string> connect_to;  // curl's HOST:PORT:TO-HOST:TO-PORT
  bool refuse_private_peers = false;
  std::vector<std::string> public_peers;  // test builds only: let these addresses pass
};

// A slot carries one transfer at a time and has one owner: the idle list, or whoever called
// acquire.
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The easy handle must already be detached from the multi handle. Null handles are skipped, so a
// half-built slot can be passed, and clearing the slot makes a second call do nothing.
void destroy_slot(Slot& slot) {
  if (slot.easy) detail::curl().easy_cleanup(slot.easy);
  if (slot.multi) detail::curl().multi_cleanup(slot.multi);
  slot = Slot{};
}

struct ClientCore {
  Settings settings;
  std::string broken;  // non-empty: the transport could not be set up; every request fails
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own curl_lock_data value.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  curl_slist* connect_to = nullptr;
  std::mutex pool_mutex;
  std::vector<Slot> idle;

  ClientCore() = default;
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;
  // The order matters: the idle easy handles still refer to the share and may refer to the
  // connect_to list, so they go first. The mutexes are members and outlive this body, so curl can
  // still lock during the cleanup.
  ~ClientCore() {
    for (Slot& slot : idle) destroy_slot(slot);
    if (share) detail::curl().share_cleanup(share);
    detail::curl().slist_free_all(connect_to);
  }

  // Hands out the most recently released slot, or a new one when none is idle. The mutex is held
  // only for the list, not while curl creates handles. The caller owns the slot and must give it
  // back through release.
  Result<Slot> acquire() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        Slot slot = idle.back();
        idle.pop_back();
        return slot;
      }
    }
    Slot slot{detail::curl().multi_init(), detail::curl().easy_init()};
    if (!slot.multi || !slot.easy) {
      destroy_slot(slot);
      return err("out of memory creating a transfer");
    }
    return slot;
  }

  // The easy handle must be detached first. Resetting it drops the options that point into the
  // finished Exchange, while the multi handle keeps its open connections for the next request.
  // Beyond kMaxIdleSlots the slot is destroyed instead of kept.
  void release(Slot slot) {
    detail::curl().easy_reset(slot.easy);
    std::lock_guard lock(pool_mutex);
    if (idle.size() < kMaxIdleSlots) {
      idle.push_back(slot);
      return;
    }
    destroy_slot(slot);
  }
};

// The access kind is ignored, so readers exclude each other as well. The user pointer is the core
// that make_core registered; it stays good because a ClientCore cannot be copied or moved.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ClientCore*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<ClientCore*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// One request with its redirects: the slot it runs on and what has arrived so far.
struct Exchange {
  // Keeps the core alive until the destructor has returned the slot, even if the client is gone by
  // then.
  std::shared_ptr<ClientCore> core;
  Slot slot;
  bool attached = false;
  // curl keeps only the pointer to this list, so it is freed after the last hop is over.
  curl_slist* request_headers = nullptr;
  url::Url url;
  Method method = Method::Get;
  std::size_t redirects = 0;

  bool head_done = false;
  int status = 0;
  HeaderList headers;

  // While has_chunk is set and chunk_delivered is not, on_body may still append here. Once both
  // are set the reader holds a view of this string, so it must stay untouched until next_chunk
  // clears the flags.
  std::string chunk;
  bool has_chunk = false;
  bool chunk_delivered = false;
  bool paused = false;
  bool discarding = false;
  std::uint64_t discarded = 0;

  bool done = false;
  CURLcode result = CURLE_OK;
  std::string failure;  // set when the multi interface itself fails, or a rule refused
  // curl writes its message here during the transfer, so the Exchange must not move while it is
  // attached.
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  std::stop_token stop;
  struct Wake {
    CURLM* multi;
    void operator()() const { detail::curl().multi_wakeup(multi); }
  };
  // Interrupts the poll when a stop is requested; dropped before the slot is released.
  std::optional<std::stop_callback<Wake>> wake;

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  // Dropping the stop callback comes first and waits for one that is running on another thread, so
  // no wakeup can reach a multi handle that is already back in the pool. The handle is then
  // detached, since release expects that, and the header list goes last because the easy handle
  // refers to it until release resets it.
  ~Exchange() {
    wake.reset();
    detach();
    if (slot.easy) core->release(slot);
    detail::curl().slist_free_all(request_headers);
  }

  // May be called repeatedly. Detaching an unfinished transfer ends it.
  void detach() {
    if (attached) detail::curl().multi_remove_handle(slot.multi, slot.easy);
    attached = false;
  }

  // Clears only what belongs to a single hop. The slot, the request headers, the stop token and
  // the redirect count carry over.
  void reset_hop() {
    head_done = false;
    status = 0;
    headers.clear();
    chunk.clear();
    has_chunk = chunk_delivered = paused = discarding = false;
    discarded = 0;
    done = false;
    result = CURLE_OK;
    failure.clear();
    errbuf[0] = '\0';
  }

  // Takes the most specific text there is: our own failure, then curl's message for this transfer,
  // then the general text for the result code.
  std::string error_text() const {
    if (!failure.empty()) return failure;
    std::string text(errbuf.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? std::string(detail::curl().easy_strerror(result)) : text;
  }

  // Runs the transfer until `ready()` holds or it has ended.
  template <class Ready>
  void pump(Ready ready) {
    // multi_perform runs on_header and on_body, which set the fields that ready() looks at. If
    // ready() already holds, nothing is performed, so data that is buffered is handed out without
    // touching the network.
    while (!ready() && !done) {
      // Checked on every pass; the Wake callback cuts a running poll short so that this is reached
      // promptly.
      if (stop.stop_requested()) {
        done = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        failure = std::string(kRequestStopped);
        return;
      }
      int running = 0;
      CURLMcode mc = detail::curl().multi_perform(slot.multi, &running);
      int left = 0;
      // The slot's multi handle drives one easy handle, so a DONE message can only mean this
      // transfer.
      while (CURLMsg* msg = detail::curl().multi_info_read(slot.multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      // Waiting is skipped when the pass above has already delivered what the caller wants.
      if (mc == CURLM_OK && !ready() && !done)
        mc = detail::curl().multi_poll(slot.multi, nullptr, 0, kPollMillis, nullptr);
      if (mc != CURLM_OK) {
        done = true;
        // Any code other than CURLE_OK would mark the transfer as failed; the text shown comes
        // from failure.
        result = CURLE_FAILED_INIT;
        failure = detail::curl().multi_strerror(mc);
      }
    }
  }

  Status resume() {
    if (!paused) return {};
    // Cleared before easy_pause, because curl may call on_body from inside that call and on_body
    // may pause again. For the same reason callers set the chunk and discard flags before they
    // call resume.
    paused = false;
    CURLcode rc = detail::curl().easy_pause(slot.easy, CURLPAUSE_CONT);
    if (rc != CURLE_OK) return err(detail::curl().easy_strerror(rc));
    return {};
  }
};

// Largest body chunk handed to the reader at once.
constexpr std::size_t kMaxChunk = 64 * 1024;

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  // The callback must return this full length; any other value makes curl abort the transfer.
  const std::size_t length = size * count;
  if (ex.head_done) return length;  // trailers
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Each status line starts a new head, so the headers of an interim answer do not leak into the
    // final one.
    ex.headers.clear();
    ex.status = 0;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give
      // 404. Without digits the status stays 0.
      std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), ex.status);
    }
  } else if (line.empty()) {
    // Interim 1xx answers are followed by the real one.
    if (ex.status >= 200) ex.head_done = true;
  } else if ((line.front() == ' ' || line.front() == '\t') && !ex.headers.empty()) {
    // A line that starts with a blank continues the previous header; its text is joined on with a
    // single space.
    ex.headers.back().second += ' ';
    ex.headers.back().second += trim_ows(line);
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    ex.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                            std::string(trim_ows(line.substr(colon + 1))));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (length == 0) return 0;
  if (ex.discarding) {
    ex.discarded += length;
    // Returning 0 for a non-empty piece makes curl end the transfer with a write error. Exactly
    // 65536 bytes still pass, one more does not.
    return ex.discarded > kRedirectBodyCap ? 0 : length;
  }
  // Data that arrives in one pass joins the chunk not yet handed out, up to kMaxChunk;
  // otherwise the transfer waits until the reader has taken the chunk.
  if (ex.has_chunk) {
    // With 60000 bytes waiting, a piece of 5000 is appended (65000), while one of 6000 would make
    // 66000 and pauses the transfer.
    if (!ex.chunk_delivered && ex.chunk.size() + length <= kMaxChunk) {
      ex.chunk.append(data, length);
      return length;
    }
    // curl keeps the refused piece and delivers it again after resume, so nothing is lost.
    ex.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  ex.chunk.assign(data, length);
  ex.has_chunk = true;
  return length;
}

// Called once the connection of a hop stands (new or reused), before the request goes out.
int on_connected(void* user, char* primary_ip, char*, int, int) {
  auto& ex = *static_cast<Exchange*>(user);
  const Settings& s = ex.core->settings;
  const std::string_view address(primary_ip ? primary_ip : "");
  if (std::find(s.public_peers.begin(), s.public_peers.end(), address) != s.public_peers.end()) {
    return CURL_PREREQFUNC_OK;
  }
  // This tests the address really connected to, after name resolution, so a public host name that
  // resolves to a private address is refused as well.
  if (!url::is_local_or_private_address(address)) return CURL_PREREQFUNC_OK;
  // error_text prefers failure, so the caller sees this reason and not curl's generic abort
  // message.
  ex.failure = std::string(kBlockedPrivateAddress);
  return CURL_PREREQFUNC_ABORT;
}

// Options that are the same for every request of a client.
CURLcode apply_client_options(const ClientCore& core, CURL* easy) {
  const Settings& s = core.settings;
  CURLcode rc = CURLE_OK;
  // The first error sticks: later options are skipped and that code is returned. Redirect
  // following is turned off among these options because send checks and follows each hop itself.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = detail::curl().easy_setopt(easy, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (core.share) set(CURLOPT_SHARE, core.share);
  if (!s.user_agent.empty()) set(CURLOPT_USERAGENT, s.user_agent.c_str());
  if (!s.ca_file.empty()) set(CURLOPT_CAINFO, s.ca_file.c_str());
  // Disabling proxies for all hosts keeps a proxy from the environment from standing between the
  // client and the mapped target.
  if (core.connect_to) {
    set(CURLOPT_CONNECT_TO, core.connect_to);
    set(CURLOPT_NOPROXY, "*");
  }
  return rc;
}

// Expects the easy handle to be detached. All options are set anew for each hop, because
// easy_reset drops those of the last one. On success the handle is attached but nothing has been
// sent yet; pump does that.
Status start_hop(Exchange& ex, const url::Url& target, Method method,
                 std::optional<Clock::time_point> deadline) {
  ex.reset_hop();
  const Settings& s = ex.core->settings;
  CURL* easy = ex.slot.easy;
  detail::curl().easy_reset(easy);
  CURLcode rc = apply_client_options(*ex.core, easy);
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = detail::curl().easy_setopt(easy, option, value);
  };
  // A local string is enough, since curl copies the URL.
  const std::string wire = wire_url(target);
  set(CURLOPT_URL, wire.c_str());
  set(CURLOPT_ERRORBUFFER, ex.errbuf.data());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&ex));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  if (ex.request_headers) set(CURLOPT_HTTPHEADER, ex.request_headers);
  if (s.refuse_private_peers) {
    set(CURLOPT_PREREQFUNCTION, &on_connected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&ex));
  }
  if (method == Method::Head) set(CURLOPT_NOBODY, 1L);
  std::optional<long> connect_ms;
  if (s.connect_timeout) connect_ms = static_cast<long>(s.connect_timeout->count());
  // The deadline is fixed once in send, so the hops share one budget: with 30000 ms in total and
  // 12000 ms spent on the first hop, the second gets 18000 ms.
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    // A spent budget has to be refused here, because curl reads a timeout of 0 as no limit.
    if (left.count() <= 0) return err("operation timed out");
    const long left_ms = static_cast<long>(left.count());
    set(CURLOPT_TIMEOUT_MS, left_ms);
    // Connecting may not outlast the whole: a limit of 10000 ms with 4000 ms left becomes 4000 ms.
    connect_ms = connect_ms ? std::min(*connect_ms, left_ms) : left_ms;
  }
  if (connect_ms) set(CURLOPT_CONNECTTIMEOUT_MS, *connect_ms);
  if (rc != CURLE_OK) return err(detail::curl().easy_strerror(rc));
  CURLMcode mc = detail::curl().multi_add_handle(ex.slot.multi, easy);
  if (mc != CURLM_OK) return err(detail::curl().multi_strerror(mc));
  ex.attached = true;
  return {};
}

#ifdef HFM_TEST_SEAMS
std::atomic<std::size_t> built_cores{0};
std::size_t cores_built() { return built_cores.load(); }
#endif

// State behind a client from lazy_http_client: build runs on first use and core then holds its
// result.
struct LazyCore {
  std::once_flag once;
  std::function<HttpClient()> build;
  std::shared_ptr<ClientCore> core;
};

Result<std::shared_ptr<ClientCore>> make_core(Settings settings) {
  const std::string prefix = "Failed to build HTTP client: ";
#ifdef HFM_TEST_SEAMS
  ++built_cores;
#endif
  // Must precede the first use of detail::curl() in this function.
  if (std::string why; !detail::load_curl(why)) return err(prefix + why);
  auto core = std::make_shared<ClientCore>();
  core->settings = std::move(settings);
  for (const std::string& entry : core->settings.connect_to) {
    curl_slist* grown = detail::curl().slist_append(core->connect_to, entry.c_str());
    if (!grown) return err(prefix + "out of memory");
    // slist_append returns the head of the list, or null with the old list intact. Storing the
    // head after each step lets the core's destructor free the list on an early return.
    core->connect_to = grown;
  }
  core->share = detail::curl().share_init();
  if (!core->share) return err(prefix + "could not create the connection share");
  // Connections live in each slot's multi handle; DNS answers and TLS sessions are
  // shared by every slot of the client.
  CURLSHcode sc = detail::curl().share_setopt(core->share, CURLSHOPT_LOCKFUNC, &share_lock);
  if (sc == CURLSHE_OK) sc = detail::curl().share_setopt(core->share, CURLSHOPT_UNLOCKFUNC, &share_unlock);
  // A raw pointer is enough here: the core cleans up the share in its own destructor, and so
  // outlives it.
  if (sc == CURLSHE_OK) sc = detail::curl().share_setopt(core->share, CURLSHOPT_USERDATA, core.get());
  if (sc == CURLSHE_OK) sc = detail::curl().share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (sc == CURLSHE_OK)
    sc = detail::curl().share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (sc != CURLSHE_OK) return err(prefix + detail::curl().share_strerror(sc));
  // Setting the options once here reports an unusable library now, not per request.
  auto slot = core->acquire();
  if (!slot.ok()) return err(prefix + slot.error());
  const CURLcode rc = apply_client_options(*core, slot->easy);
  // Released before rc is checked, so the slot reaches the pool either way and can serve the first
  // request.
  core->release(slot.value());
  if (rc != CURLE_OK) return err(prefix + detail::curl().easy_strerror(rc));
  return core;
}

}  // namespace detail

namespace {

#ifdef HFM_TEST_SEAMS
// "host:port=127.0.0.1:port,..." -> curl's "host:port:127.0.0.1:port" entries.
Result<std::vector<std::string>> parse_connect_to(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = trim_ows(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    const std::string_view from = item.substr(0, eq);
    // The last colon separates the port, so a bracketed IPv6 host keeps its own colons.
    const std::size_t colon = from.rfind(':');
    if (eq == std::string_view::npos || colon == std::string_view::npos || item.substr(eq + 1).empty()) {
      return err("invalid connect-to entry '" + std::string(item) + "'");
    }
    std::string host(from.substr(0, colon));
    // curl takes an empty host as any host: "*:443=localhost:8443" becomes ":443:localhost:8443".
    if (host == "*") host.clear();
    entries.push_back(host + ":" + std::string(from.substr(colon + 1)) + ":" +
                      std::string(item.substr(eq + 1)));
  }
  return entries;
}

Status apply_transport(detail::Settings& settings, const TestTransport& transport) {
  auto from_env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  // A value given in the transport wins over the environment variable. public_peers has no such
  // variable.
  settings.ca_file = !transport.ca_file.empty() ? transport.ca_file : from_env("HFM_TEST_CA_FILE");
  const std::string mapping =
      !transport.connect_to.empty() ? transport.connect_to : from_env("HFM_TEST_CONNECT_TO");
  auto entries = parse_connect_to(mapping);
  if (!entries.ok()) return err("Failed to build HTTP client: " + entries.error());
  settings.connect_to = std::move(entries).value();
  settings.public_peers = transport.public_peers;
  return {};
}
#endif

detail::Settings configured_settings(std::string_view user_agent, std::chrono::milliseconds total_timeout,
                                     RedirectPolicy policy, ClientOptions options) {
  detail::Settings s;
  s.refuse_private_peers = options.refuse_private_peers;
  s.user_agent = std::string(user_agent);
  s.total_timeout = total_timeout;
  s.connect_timeout = kConnectTimeout;
  s.policy = std::move(policy);
  return s;
}

}  // namespace

BodyMessages labelled_body_messages(std::string_view label) {
  return BodyMessages{std::string(label) + " exceeds size limit",
                      "Failed reading " + std::string(label) + ": "};
}

#ifdef HFM_TEST_SEAMS
Result<HttpClient> build_http_client(std::string_view user_agent, std::chrono::milliseconds total_timeout,
                                     RedirectPolicy policy, const TestTransport& transport,
                                     ClientOptions options) {
  detail::Settings s = configured_settings(user_agent, total_timeout, std::move(policy), options);
  HFM_TRY_STATUS(apply_transport(s, transport));
  HFM_TRY(auto core, detail::make_core(std::move(s)));
  return HttpClient(std::move(core));
}

Result<HttpClient> build_http_client(std::string_view user_agent, std::chrono::milliseconds total_timeout,
                                     RedirectPolicy policy, ClientOptions options) {
  return build_http_client(user_agent, total_timeout, std::move(policy), TestTransport{}, options);
}
#else
Result<HttpClient> build_http_client(std::string_view user_agent, std::chrono::milliseconds total_timeout,
                                     RedirectPolicy policy, ClientOptions options) {
  HFM_TRY(auto core,
          detail::make_core(configured_settings(user_agent, total_timeout, std::move(policy), options)));
  return HttpClient(std::move(core));
}
#endif

// Cannot report an error to its caller: a failed setup is stored in broken, and each send on that
// client then returns it. The client has no user agent, no timeouts of its own and follows no
// redirects.
HttpClient build_fallback_http_client() {
  detail::Settings s;
  s.policy = no_redirects();
#ifdef HFM_TEST_SEAMS
  if (Status st = apply_transport(s, TestTransport{}); !st.ok()) {
    auto broken = std::make_shared<detail::ClientCore>();
    broken->broken = st.error();
    return HttpClient(std::move(broken));
  }
#endif
  auto core = detail::make_core(std::move(s));
  if (core.ok()) return HttpClient(std::move(core).value());
  auto broken = std::make_shared<detail::ClientCore>();
  broken->broken = core.error();
  return HttpClient(std::move(broken));
}

HttpClient lazy_http_client(std::function<HttpClient()> build) {
  auto lazy = std::make_shared<detail::LazyCore>();
  lazy->build = std::move(build);
  return HttpClient(std::move(lazy));
}

const std::shared_ptr<detail::ClientCore>& HttpClient::core() const {
  if (core_) return core_;
  detail::LazyCore& lazy = *lazy_;
  // Concurrent first callers wait here until one of them has run build. If build throws, the flag
  // stays unset and the next caller tries again.
  std::call_once(lazy.once, [&] {
    const HttpClient built = lazy.build();
    lazy.core = built.core();
    // Frees whatever the function had captured; it is not called again.
    lazy.build = nullptr;
  });
  return lazy.core;
}

// Returns as soon as the final head is in; the body is left for the Response to read. On an early
// return the Exchange's destructor detaches the transfer and gives back the slot.
Result<Response> HttpClient::send(const Request& request) const {
  auto send_error = [](const url::Url& u, std::string_view cause) {
    return err("error sending request for url (" + u.href() + "): " + std::string(cause));
  };
  // Refused before any connection exists.
  if (request.url.scheme() != "https") return send_error(request.url, "URL scheme is not allowed");
  const std::shared_ptr<detail::ClientCore>& core = this->core();
  if (!core->broken.empty()) return send_error(request.url, core->broken);

  const detail::Settings& s = core->settings;
  std::optional<Clock::time_point> deadline;
  if (s.total_timeout) deadline = Clock::now() + *s.total_timeout;

  // Lives on the heap because curl holds its address for the callbacks, and that address must not
  // change when the Response is moved.
  auto ex = std::make_unique<detail::Exchange>();
  ex->core = core;
  auto slot = core->acquire();
  if (!slot.ok()) return send_error(request.url, slot.error());
  ex->slot = slot.value();
  ex->stop = request.stop;
  // If the stop was already requested, the callback runs right here, and pump then sees the
  // request on its first pass.
  if (ex->stop.stop_possible()) ex->wake.emplace(ex->stop, detail::Exchange::Wake{ex->slot.multi});
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = detail::curl().slist_append(ex->request_headers, line.c_str());
    if (!grown) return send_error(request.url, "out of memory");
    ex->request_headers = grown;
  }

  std::vector<url::Url> chain{request.url};
  url::Url current = request.url;
  for (;;) {
    if (Status st = detail::start_hop(*ex, current, request.method, deadline); !st.ok()) {
      return send_error(current, st.error());
    }
    ex->pump([&] { return ex->head_done; });
    // pump also returns when the transfer ended without a complete head, through an error, a stop
    // or a refused peer.
    if (!ex->head_done) {
      return send_error(current, ex->done ? ex->error_text() : std::string("no response"));
    }
    if (!s.policy.follows() || !is_redirect_status(ex->status)) break;
    std::optional<std::string_view> location;
    for (const auto& [name, value] : ex->headers) {
      if (iequals(name, "location")) {
        location = value;
        break;
      }
    }
    if (!location) break;
    // Resolved against the URL of this hop, not the first one, so a relative Location works after
    // earlier redirects.
    auto target = url::parse(*location, &current);
    if (!target.ok()) break;  // an unusable Location is handed back like any answer
    if (Status verdict = redirect_policy(s.policy.limit, s.policy.host_test, target.value(), chain);
        !verdict.ok()) {
      return err("error following redirect for url (" + current.href() + "): " + verdict.error());
    }
    // Skip the redirect's own body so the connection can serve the next hop.
    ex->discarding = true;
    ex->has_chunk = false;
    if (Status st = ex->resume(); !st.ok()) return send_error(current, st.error());
    // Never ready, so this runs until the transfer ends. Its result is not looked at: a body over
    // the cap costs the connection, not the redirect.
    ex->pump([] { return false; });
    ex->detach();
    // The copy for the chain must be made before target is moved from.
    chain.push_back(target.value());
    current = std::move(target).value();
    ++ex->redirects;
  }
  ex->url = std::move(current);
  ex->method = request.method;
  return Response(std::move(ex));
}

Result<Response> HttpClient::get(const url::Url& url, HeaderList headers) const {
  return send(Request{Method::Get, url, std::move(headers), {}});
}

Result<Response> HttpClient::head(const url::Url& url) const {
  return send(Request{Method::Head, url, {}, {}});
}

Response::Response(std::unique_ptr<detail::Exchange> exchange) : exchange_(std::move(exchange)) {}
// Defaulted here, where Exchange is a complete type, as its unique_ptr needs. A moved-from
// Response holds no Exchange, so its accessors must not be called.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return exchange_->status; }
std::string_view Response::reason() const { return reason_phrase(exchange_->status).value_or(""); }
std::string Response::status_text() const { return http::status_text(exchange_->status); }
const HeaderList& Response::headers() const { return exchange_->headers; }
const url::Url& Response::url() const { return exchange_->url; }
std::size_t Response::redirects_followed() const { return exchange_->redirects; }

// The first match wins when a header is repeated. The view points into the stored headers and ends
// with the Response.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : exchange_->headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
  auto value = header("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The whole value must be one number that fits: "12, 12", "-1" and an overflowing value count as
  // no declared length.
  if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// The returned view is good until the next call, which frees the buffer for new data. An absent
// value means the body ended normally.
Result<std::optional<std::string_view>> Response::next_chunk() {
  detail::Exchange& ex = *exchange_;
  if (ex.chunk_delivered) {
    ex.chunk_delivered = false;
    ex.has_chunk = false;
    if (Status st = ex.resume(); !st.ok()) return err("error reading response body: " + st.error());
  }
  ex.pump([&] { return ex.has_chunk; });
  // Buffered data is handed out before the result is examined, so bytes that came ahead of an
  // error are delivered and the following call reports the error.
  if (ex.has_chunk) {
    ex.chunk_delivered = true;
    return std::optional<std::string_view>(ex.chunk);
  }
  if (ex.result != CURLE_OK) return err("error reading response body: " + ex.error_text());
  return std::optional<std::string_view>{};
}

Result<bool> Response::take_chunk(std::string& into) {
  HFM_TRY(std::optional<std::string_view> chunk, next_chunk());
  if (!chunk) return false;
  into.clear();
  // Swapping avoids a copy and leaves the caller's old buffer for the next chunk. chunk_delivered
  // stays set, so the next call to next_chunk releases it. At the end of the body, into is left
  // unchanged.
  std::swap(into, exchange_->chunk);
  return true;
}

Status Response::stream_body(std::uint64_t limit, const BodyMessages& messages,
                             const std::function<Status(std::string_view)>& on_chunk) {
  // A HEAD answer, 204 and 304 declare the length of a body they never carry.
  const int code = exchange_->status;
  const bool bodiless = exchange_->method == Method::Head || code == 204 || code == 304;
  if (auto declared = content_length(); !bodiless && declared && *declared > limit) {
    return err(messages.too_large);
  }
  std::uint64_t received = 0;
  for (;;) {
    auto chunk = next_chunk();
    if (!chunk.ok()) return err(messages.read_failed + chunk.error());
    if (!chunk.value()) return {};
    const std::uint64_t size = chunk.value()->size();
    // The sum stops at the largest value instead of wrapping round to a small one that would pass
    // the limit.
    received = size > std::numeric_limits<std::uint64_t>::max() - received
                   ? std::numeric_limits<std::uint64_t>::max()
                   : received + size;
    // Checked before on_chunk sees the data: with a limit of 10, chunks of 6 and 4 pass, and one
    // more byte fails without being handed over.
    if (received > limit) return err(messages.too_large);
    HFM_TRY_STATUS(on_chunk(*chunk.value()));
  }
}

Result<std::string> Response::read_body(std::uint64_t limit, const BodyMessages& messages) {
  std::string body;
  if (auto declared = content_length(); declared && *declared <= limit && exchange_->method == Method::Get) {
    // A declared 10 MiB reserves only 1 MiB; the string grows beyond that as data really arrives.
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, kMaxReserve)));
  }
  HFM_TRY_STATUS(stream_body(limit, messages, [&](std::string_view chunk) -> Status {
    body.append(chunk);
    return {};
  }));
  return body;
}

}  // namespace hfm::http
