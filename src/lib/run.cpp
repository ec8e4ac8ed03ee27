#include "lib/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/recovery.hpp"
#include "commands/register.hpp"
#include "foundation/core/version.hpp"
#include "foundation/platform/known_folders.hpp"
#include "lib/assets.hpp"
#include "lib/browser/browser_server.hpp"
#include "lib/dispatcher.hpp"
#include "services/self_update/self_update.hpp"

#ifdef HFM_HAVE_WINDOW
#include "lib/window/module.hpp"
#endif

namespace hfm::shell {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct Options {
  bool browser = false;
  bool version = false;
  std::uint16_t port = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--browser") {
      o.browser = true;
    } else if (a == "--version" && argc == 2) {
      o.version = true;
    } else if (a == "--port" && i + 1 < argc) {
      std::string_view v = argv[++i];
      unsigned value = 0;
      auto r = std::from_chars(v.data(), v.data() + v.size(), value);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || value > 65535) return std::nullopt;
      o.port = static_cast<std::uint16_t>(value);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

bool has_display() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* v = std::getenv(var); v && *v) return true;
  }
  return false;
}

// The context is built on a thread with a large stack of its own; false when that
// thread could not be created (the error text goes to `error`).
struct ContextJob {
  AppContext context;
  bool built = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_app_context();
    job->built = true;
  } catch (...) {
    job->built = false;
  }
  return nullptr;
}

int build_context_on_large_stack(AppContext& out) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return 101;
  }
#ifdef __GLIBC__
  pthread_setname_np(thread, "app-context");
#endif
  pthread_join(thread, nullptr);
  if (!job.built) {
    std::fprintf(stderr, "failed to create the application context\n");
    return 101;
  }
  out = std::move(job.context);
  return 0;
}

// The set-up hook: finish a change that a crash cut off (first, and at once), then
// remove what earlier runs left mid-write, find the cache folder and start loading the
// mod database cache, in the background. Never fails; without a cache folder nothing is
// loaded.
void setup_app(const std::shared_ptr<commands::AppHandle>& handle) {
  commands::finish_interrupted_changes(*handle);
  commands::start_leftover_sweep(handle);
  auto cache = platform::app_cache_dir();
  if (!cache.ok()) return;
  commands::start_moddb_cache_loader(handle, cache.value());
}

// The exit hook: the services stop, then every running task is asked to stop and
// waited for a bounded time (stop_services_at_exit).
void on_exit_event(commands::AppHandle& handle) {
  commands::stop_services_at_exit(handle.state());
#ifdef HFM_TEST_SEAMS
  if (const char* f = std::getenv("HFM_TEST_EXIT_HOOK_FILE"); f && *f) {
    std::ofstream(f, std::ios::app) << "exit hook ran\n";
  }
#endif
}

std::optional<PageAsset> page_file(std::string_view path) { return find_asset(path); }

// Stop requests: SIGINT and SIGTERM (by their handler) and, in the browser mode, the
// application's own exit request each write one byte to this pipe; the browser mode's main
// thread and the window's stop watcher wait on it. Handlers rather than blocked signals: a
// blocked mask would be inherited by every program started from here (the browser, the game).
int g_stop_pipe[2] = {-1, -1};
constexpr unsigned char kExitRequested = 0;

void on_stop_signal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}

bool install_stop_handlers() {
  if (pipe2(g_stop_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

// Waits for the first stop request; true for the application's own exit request.
bool wait_for_stop() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = read(g_stop_pipe[0], &byte, 1);
    if (n == 1) return byte == kExitRequested;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool is_session_token(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The token an update's restart hands on, so that the open page keeps its address; read
// once and removed from the environment, which every program started from here inherits.
std::optional<std::string> take_handed_on_token() {
  const char* given = std::getenv(self_update::kSessionTokenVariable.data());
  std::optional<std::string> token;
  if (given && is_session_token(given)) token = given;
  ::unsetenv(self_update::kSessionTokenVariable.data());
  return token;
}

void remember_restart(commands::AppState& state, self_update::RestartAs restart) {
  std::lock_guard lock(state.self_update.mu);
  state.self_update.restart = std::move(restart);
}

int run_browser_mode(Dispatcher& dispatcher, const std::shared_ptr<commands::AppHandle>& handle,
                     std::uint16_t port, std::optional<std::string> handed_on_token) {
  auto token = handed_on_token ? Result<std::string>(*handed_on_token) : make_session_token();
  if (!token.ok()) {
    std::fprintf(stderr, "%s\n", token.error().c_str());
    return 1;
  }
  BrowserServer server(
      dispatcher,
      [](std::string_view path) {
        auto a = page_file(path);
        return a ? ServedFile{std::string(a->mime), a->content} : ServedFile{};
      },
      [](std::string_view origin) { return content_security_policy(origin); }, token.value());
  auto bound = server.start(port);
  if (!bound.ok() && handed_on_token && port != 0) {
    // The port of the run before is taken: the address printed below is the one to open.
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    bound = server.start(0);
  }
  if (!bound.ok()) {
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    return 1;
  }
  remember_restart(handle->state(), {true, bound.value(), token.value()});
  static std::atomic<int> exit_code{0};
  handle->attach([&server](std::string_view e, std::string p) { server.emit(e, std::move(p)); },
                 [&server](int code) {
                   exit_code = code;
                   // Nothing new is taken from here on, so that whatever answers the page
                   // after this request's answer is the next run; answers under way go out.
                   server.begin_stop();
                   [[maybe_unused]] ssize_t n = write(g_stop_pipe[1], &kExitRequested, 1);
                 });
  std::printf("%s\n", server.page_url().c_str());
  std::fflush(stdout);
  setup_app(handle);

  int code = wait_for_stop() ? exit_code.load() : 0;
  server.stop();
  handle->detach();
  return code;
}

#ifdef HFM_HAVE_WINDOW
int run_window_mode(const window::ModuleApi& ui, Dispatcher& dispatcher,
                    const std::shared_ptr<commands::AppHandle>& handle) {
  window::PageSource page;
  page.find = [](std::string_view path) -> std::optional<window::PageFile> {
    auto a = page_file(path);
    if (!a) return std::nullopt;
    return window::PageFile{std::string(a->mime), a->content};
  };
  page.content_security_policy = content_security_policy(window::kPageOrigin);
  // A stop signal closes the window, as closing it by hand does, so that the exit hook runs
  // after the loop. The watcher starts with the loop (a signal that came earlier waits in the
  // pipe) and is ended by the exit byte once the loop is over.
  std::thread watcher;
  const int code = ui.run_window(
      dispatcher,
      [handle, quit = ui.quit_window, &watcher](EventSink& sink) {
        handle->attach([&sink](std::string_view e, std::string p) { sink.emit(e, std::move(p)); },
                       [quit](int code) { quit(code); });
        watcher = std::thread([quit] {
          if (!wait_for_stop()) quit(0);
        });
        setup_app(handle);
      },
      std::move(page));
  if (watcher.joinable()) {
    [[maybe_unused]] ssize_t n = write(g_stop_pipe[1], &kExitRequested, 1);
    watcher.join();
  }
  return code;
}
#endif

}  // namespace

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Hollowfen Mod Manager";
  c.version = std::string(kAppVersion);
  c.identifier = std::string(platform::kAppIdentifier);
  c.window_title = std::string(kAppWindowTitle);
  c.width = 1160;
  c.height = 760;
  c.min_width = 900;
  c.min_height = 620;
  return c;
}

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: hollowfen-mod-manager [--browser [--port N]] | --version\n");
    return 2;
  }
  if (options->version) {
    std::printf("Hollowfen Mod Manager %s\n", std::string(kAppVersion).c_str());
    return 0;
  }
  auto handed_on_token = take_handed_on_token();
  std::shared_ptr<commands::AppState> state = commands::new_app_state();
  // Before the window module loads: an interrupted update may still have to replace it.
  if (auto failure = commands::review_earlier_updates(*state))
    std::fprintf(stderr, "Hollowfen Mod Manager: %s\n", failure->c_str());
  bool browser = options->browser;
#ifndef HFM_HAVE_WINDOW
  if (!browser) {
    std::fprintf(stderr, "This build has no window: starting the browser mode\n");
    browser = true;
  }
#endif
  if (!browser && !has_display()) {
    std::fprintf(stderr,
                 "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): starting the browser mode\n");
    browser = true;
  }
#ifdef HFM_HAVE_WINDOW
  const window::ModuleApi* ui = nullptr;
  if (!browser) {
    auto loaded = window::load_window_module();
    if (loaded.ok()) {
      ui = loaded.value();
    } else {
      std::fprintf(stderr, "The window cannot be shown (%s): starting the browser mode\n",
                   loaded.error().c_str());
      browser = true;
    }
  }
#endif

  // Stop requests are caught from here on, before anything runs that an abrupt end
  // would leave half done.
  if (!install_stop_handlers()) {
    std::fprintf(stderr, "Failed to install the stop signal handlers: %s\n", std::strerror(errno));
    return 1;
  }
  auto handle = std::make_shared<commands::AppHandle>(state);
  auto table = std::make_shared<commands::CommandTable>();
  commands::register_all_commands(*table);

  AppContext context;
  if (int rc = build_context_on_large_stack(context); rc != 0) return rc;

  Dispatcher dispatcher(table, handle);
  int code = 0;
  if (browser) {
    code = run_browser_mode(dispatcher, handle, options->port, std::move(handed_on_token));
  } else {
#ifdef HFM_HAVE_WINDOW
    remember_restart(*state, {});
    code = run_window_mode(*ui, dispatcher, handle);
#endif
  }
  on_exit_event(*handle);
  handle->detach();
  dispatcher.shutdown();
  return code;
}

}  // namespace hfm::shell
